// The helper program: a headset plug-in process started by the phone.
#include "helper/HelperProgramMain.h"

int main(int argc, char** argv) { return HelperProgramMain(argc, argv); }
