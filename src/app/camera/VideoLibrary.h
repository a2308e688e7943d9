// The camera library's entry functions and its one platform camera object, made by the first
// control object of the process and kept until the process ends.
#pragma once

#include "app/camera/VideoInterfaces.h"
#include "platform/camera/CameraPlatform.h"

namespace qtxVideo {

int InitializeLibrary();
int UninitializeLibrary();
int CreateVideoControl(IVideoControl** out);

// The process's platform camera: the camera of "/dev" unless one was given before.
platform::CameraPlatform& PlatformCamera();
// For tests: the platform object every library object uses, given before the first control
// object; false (and nothing changed) once one is in use.
bool SetPlatformCamera(platform::CameraPlatform* camera);

}  // namespace qtxVideo
