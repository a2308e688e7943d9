// The camera library's control object.

#include "app/camera/VideoControl.h"

#include "app/camera/VideoCapture.h"
#include "app/camera/VideoLibrary.h"
#include "app/camera/VideoTask.h"

namespace qtxVideo {

// Makes sure the platform camera exists, then hands out enumerators and tasks. Each new object
// starts at count 0 and gets its first reference before the caller sees it, so the caller owes one
// Release.
CVideoControl::CVideoControl() { PlatformCamera(); }

int CVideoControl::CreateCapture(IVideoCapture** out) {
  if (out == nullptr) return -1;
  auto* capture = new CVideoCaptureImpl();
  capture->AddRef();
  *out = capture;
  return 0;
}

int CVideoControl::CreateTask(IVideoTask** out) {
  if (out == nullptr) return -1;
  auto* task = new CVideoTaskImpl();
  task->AddRef();
  *out = task;
  return 0;
}

}  // namespace qtxVideo
