// The history's start finishes what an earlier run left: the texts it stored as awaiting
// their answer, which no answer can reach any more, read failed. Called beside the
// application thread, on the store just opened, before any search.
#pragma once

#include <string>

namespace XHistory {
class Service;
}

// The reason those texts read.
inline constexpr char16_t kTextLeftUnansweredReason[] = u"no answer: the program ended before it came";

// Every text left awaiting its answer by an earlier run becomes failed, with that reason and
// the date given; how many there were.
int FinishTextsLeftUnanswered(XHistory::Service* store, const std::u16string& date);
