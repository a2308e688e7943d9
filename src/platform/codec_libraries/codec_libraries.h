// OpenH264 and libyuv opened on first use: their functions this program calls are defined in
// openh264_library.cpp and yuv_library.cpp and forwarded to the library, which the first
// call opens; code calls them as their headers declare. A library that cannot be opened
// answers as a failed call does (OpenH264: no encoder or decoder and an error; libyuv: -1),
// and the log says why. The audio codecs, libvpx, speexdsp, LAME and libv4l2 are forwarded
// alike, each in a file of its own. Any thread.
#pragma once

namespace qtx::platform {

// Whether a call opened the library; opens nothing.
bool OpenH264Loaded();
bool YuvLoaded();

}  // namespace qtx::platform
