// CConferences and CAudioPlayers: the phone's conference list and audio players. Declared
// here holding nothing; the conference and audio-player issues build them.
#pragma once

class CConferences {};
class CAudioPlayers {};
