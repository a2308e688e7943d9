// JACK's messages in the engine log: libjack prints its errors and information to stderr
// (every start on a machine without a JACK server prints why it could not connect, through
// PortAudio's JACK host). Called before PortAudio initialises its host APIs.
#pragma once

namespace qtx::platform {

// Sends libjack's error and information messages to the engine log at debug level instead
// of stderr. Process-wide; the first call installs it, later calls do nothing.
void RouteJackMessagesToLog();

}  // namespace qtx::platform
