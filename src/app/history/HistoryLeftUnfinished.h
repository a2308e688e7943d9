// The history's start finishes what an earlier run left: the texts it stored as awaiting
// their answer, which no answer can reach any more, read failed; the calls it left in talk
// (a crash or a kill) read ended, with the length it last recorded. Called beside the
// application thread, on the store just opened, before any search.
#pragma once

#include <string>

namespace XHistory {
class Service;
}

// The reasons those texts and calls read.
inline constexpr char16_t kTextLeftUnansweredReason[] = u"no answer: the program ended before it came";
inline constexpr char16_t kCallLeftInTalkReason[] = u"the program ended during the call";

// Every text left awaiting its answer by an earlier run becomes failed, with that reason and
// the date given; how many there were.
int FinishTextsLeftUnanswered(XHistory::Service* store, const std::u16string& date);
// Every call an earlier run left established without its end is ended with that reason, at
// the last time the run wrote to its row; its length is the one the run last recorded (the
// phone records it while a call is in talk); how many there were.
int EndCallsLeftInTalk(XHistory::Service* store, const std::u16string& date);
