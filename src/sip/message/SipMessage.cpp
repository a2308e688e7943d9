// SIP messages: parsing, header storage, bodies and encoding; see SipMessage.h.
#include "sip/message/SipMessage.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <mutex>
#include <ostream>
#include <sstream>

#include "sip/message/ContentsFactory.h"
#include "sip/message/TokenChars.h"

namespace sip {

namespace {

// Turns received bytes into a SipMessage and back into text. The parser copies the input once,
// reads the start line, joins folded lines and stores header values as raw text, mostly as views
// into that copy. Typed access replaces a list's raw values with a parsed container later, so code
// here that reads a list has to handle both forms. The body likewise moves from body_ to contents_
// on first use, and encoding prefers contents_. Allocation goes through a small per-thread store
// of freed blocks, while the default limits are shared by all threads under this mutex.
std::mutex gLimitsMutex;
SipMessage::Limits gLimits;

// The position passed on is the offset of at from base, so a line that starts 40 bytes into the
// message reports 40; without both pointers it is -1.
[[noreturn]] void failAt(const char* file, int line, const Data& what, const char* base = nullptr,
                         const char* at = nullptr) {
  throw ParseException(what, "SipMessage", file, line, base && at ? static_cast<long>(at - base) : -1);
}

inline bool isWs(char c) { return c == ' ' || c == '\t'; }

// Trims space and tab from both ends of [b, e).
inline void trim(const char*& b, const char*& e) {
  while (b < e && isWs(*b)) ++b;
  while (e > b && isWs(*(e - 1))) --e;
}

}  // namespace

// Returns a copy made under the lock, so a parse keeps the limits it started with even if another
// thread changes the defaults meanwhile.
SipMessage::Limits SipMessage::getDefaultLimits() {
  std::lock_guard<std::mutex> lock(gLimitsMutex);
  return gLimits;
}

void SipMessage::setDefaultLimits(const Limits& limits) {
  std::lock_guard<std::mutex> lock(gLimitsMutex);
  gLimits = limits;
}

// Builds the text first and writes it unformatted, so a field width or fill set on the stream does
// not affect it.
void RequestLine::encode(std::ostream& os) const {
  std::string text;
  encodeTo(text);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void RequestLine::encodeTo(std::string& out) const {
  const Data& m = methodName();
  out.append(m.data(), m.size());
  out += ' ';
  uri_.encodeTo(out);
  out += ' ';
  out.append(sipVersion_.data(), sipVersion_.size());
}

void StatusLine::encode(std::ostream& os) const {
  std::string text;
  encodeTo(text);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Line breaks in the reason become blanks, because a CR or LF written as it stands would end the
// status line early and turn the rest of the reason into a header line.
void StatusLine::encodeTo(std::string& out) const {
  out.append(sipVersion_.data(), sipVersion_.size());
  out += ' ';
  out += std::to_string(code_);
  out += ' ';
  for (char c : reason_.view()) out += (c == '\r' || c == '\n') ? ' ' : c;
}

namespace {

// Storage of messages freed on this thread, for the next ones made here. Trivially
// destructible, so a message freed while the thread's other objects are destroyed still
// finds it; BlockFlusher gives the blocks back when the thread ends, and after that nothing
// more is kept.
struct FreeBlocks {
  static constexpr size_t kMax = 4;
  void* blocks[kMax];
  size_t count;
  bool closed;
};
// Has no initialiser: thread-local storage starts zeroed, which gives count 0 and closed false.
// The entries of blocks are meaningful only below count.
thread_local FreeBlocks tFreeBlocks;

struct BlockFlusher {
  ~BlockFlusher() {
    for (size_t i = 0; i < tFreeBlocks.count; ++i) ::operator delete(tFreeBlocks.blocks[i]);
    // Count and closed are set after the blocks are freed, so a message destroyed later on this
    // thread neither reuses a freed block nor stores a new one.
    tFreeBlocks.count = 0;
    tFreeBlocks.closed = true;
  }
};
thread_local BlockFlusher tBlockFlusher;

// Under AddressSanitizer every message gets storage of its own, so a use after free is still
// reported.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif

}  // namespace

// Takes the most recently kept block first. The size test matters because a derived class inherits
// this operator and may need more room than a kept block has.
void* SipMessage::operator new(std::size_t size) {
  if (kKeepBlocks && size == sizeof(SipMessage) && tFreeBlocks.count > 0) {
    return tFreeBlocks.blocks[--tFreeBlocks.count];
  }
  return ::operator new(size);
}

// Keeps up to four blocks on the thread that frees the message, which need not be the one that
// allocated it. A fifth block, or one of another size, goes back to the heap.
void SipMessage::operator delete(void* p, std::size_t size) noexcept {
  if (kKeepBlocks && p != nullptr && size == sizeof(SipMessage) && !tFreeBlocks.closed &&
      tFreeBlocks.count < FreeBlocks::kMax) {
    (void)&tBlockFlusher;  // made on this thread's first kept block, so it runs at its end
    tFreeBlocks.blocks[tFreeBlocks.count++] = p;
    return;
  }
  ::operator delete(p);
}

SipMessage::SipMessage() {
  // Zero is a valid slot index, so "no slot" needs its own marker in every entry before a header
  // is looked up.
  slotOf_.fill(kNoSlot);
}
SipMessage::~SipMessage() { destroySlots(); }

// Inline slots were made by placement new in raw storage, so their destructors must be called by
// hand; the others are owned by moreSlots_. The index in slotOf_ is left alone, so a caller that
// goes on using the object must reset it, as operator= does.
void SipMessage::destroySlots() noexcept {
  const size_t inlineCount = std::min(slotCount_, kInlineSlots);
  for (size_t i = 0; i < inlineCount; ++i) slotAt(i).~ValueList();
  moreSlots_.clear();
  slotCount_ = 0;
}

// With no target set, the result refers to a shared empty Uri, so the reference is valid either
// way.
const Uri& SipMessage::getForceTarget() const {
  static const Uri kNone;
  return forceTarget_ ? *forceTarget_ : kNone;
}

// Delegating to the default constructor first means the object counts as constructed: if the
// assignment throws, the destructor runs and destroys the slots made so far.
SipMessage::SipMessage(const SipMessage& o) : SipMessage() { *this = o; }

SipMessage& SipMessage::operator=(const SipMessage& o) {
  if (this == &o) return *this;
  isRequest_ = o.isRequest_;
  requestLine_ = o.requestLine_;
  statusLine_ = o.statusLine_;
  wire_ = o.wire_;
  wireLength_ = o.wireLength_;  // immutable, so the copy's raw values may keep viewing it
  // Slots are indexed only once all are made: a copy that throws leaves no index to a
  // slot it did not make.
  destroySlots();
  slotOf_.fill(kNoSlot);
  present_ = {};
  extensions_.clear();
  // Must come after the slots and extensions are gone, since their parsed containers may live in
  // this storage.
  room_.clear();  // no container is left in it
  for (size_t i = 0; i < o.slotCount_; ++i) {
    if (i >= kInlineSlots) moreSlots_.push_back(std::make_unique<ValueList>());
    else new (&inlineSlots_[i * sizeof(ValueList)]) ValueList;
    ++slotCount_;  // counted once made, so a copy that throws destroys only what it made
    ValueList& l = slotAt(i);
    const ValueList& from = o.slotAt(i);
    // Copied raw values may still point into the wire text. That holds because wire_ is shared
    // with the source, so the bytes live as long as either message does.
    l.raw = from.raw;
    l.parsed.cloneFrom(from.parsed, room_);
  }
  // Slots were rebuilt in the same order as in the source, so its index table fits this message
  // unchanged.
  slotOf_ = o.slotOf_;
  present_ = o.present_;
  for (const auto& e : o.extensions_) {
    auto copy = std::make_unique<ExtensionEntry>();
    copy->name = e->name;
    copy->values.raw = e->values.raw;
    copy->values.parsed.cloneFrom(e->values.parsed, room_);
    extensions_.push_back(std::move(copy));
  }
  body_ = o.body_;
  contents_ = o.contents_ ? o.contents_->clone() : nullptr;
  isExternal_ = o.isExternal_;
  source_ = o.source_;
  destination_ = o.destination_;
  forceTarget_ = o.forceTarget_ ? std::make_unique<Uri>(*o.forceTarget_) : nullptr;
  return *this;
}

std::unique_ptr<SipMessage> SipMessage::parse(const char* buffer, size_t length, bool isExternal,
                                              const Limits& limits) {
  return parseImpl(buffer, length, isExternal, limits, Mode::Datagram);
}

std::unique_ptr<SipMessage> SipMessage::parseHeaders(const char* buffer, size_t length, bool isExternal,
                                                     const Limits& limits) {
  return parseImpl(buffer, length, isExternal, limits, Mode::Headers);
}

// Uses the default limits in force at the time of the call, marks the result as not external, and
// does not require the mandatory headers.
std::unique_ptr<SipMessage> SipMessage::parseFragment(const char* buffer, size_t length) {
  return parseImpl(buffer, length, false, getDefaultLimits(), Mode::Fragment);
}

// Gives null where parse() would throw a BaseException, for callers that do not need the reason.
std::unique_ptr<SipMessage> SipMessage::make(const Data& buffer, bool isExternal) {
  try {
    return parse(buffer.data(), buffer.size(), isExternal);
  } catch (const BaseException&) {
    return nullptr;
  }
}

// The limit checks compare with ">", so SIZE_MAX switches them off. Fragment mode also accepts
// text without the mandatory headers; malformed text gives null.
std::unique_ptr<SipMessage> SipMessage::parseOwn(const char* buffer, size_t length) {
  Limits unbounded;
  unbounded.maxMessageSize = SIZE_MAX;
  unbounded.maxHeaders = SIZE_MAX;
  unbounded.maxLineLength = SIZE_MAX;
  try {
    return parseImpl(buffer, length, false, unbounded, Mode::Fragment);
  } catch (const BaseException&) {
    return nullptr;
  }
}

std::unique_ptr<SipMessage> SipMessage::parseImpl(const char* buffer, size_t length, bool isExternal,
                                                  const Limits& limits, Mode mode) {
  // A null buffer is treated as empty input and ends in the "empty message" error below instead of
  // being read.
  if (buffer == nullptr) length = 0;
  if (length > limits.maxMessageSize) failAt(__FILE__, __LINE__, "message too large");
  // One copy of the received bytes serves every raw value (and the values parsed from them
  // later); the parser reads that copy, so the caller may reuse its buffer at once.
  std::shared_ptr<char[]> wire = std::make_shared_for_overwrite<char[]>(length == 0 ? 1 : length);
  if (length > 0) std::memcpy(wire.get(), buffer, length);
  buffer = wire.get();
  const char* const base = buffer;
  const char* p = buffer;
  const char* const end = buffer + length;
  // RFC 3261 §7.5: blank lines before the start line are ignored.
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  if (p == end) failAt(__FILE__, __LINE__, "empty message");

  auto msg = std::make_unique<SipMessage>();
  // Set before any header is added, because addFromWire() consults it when Content-Length is
  // repeated.
  msg->isExternal_ = isExternal;
  // The message owns the bytes from here on, before the first view of them is stored. Moving the
  // pointer does not move the bytes, so p, base and end stay valid.
  msg->wire_ = std::move(wire);

  // Reads one physical line [p, eol) and moves p past its terminator (CRLF or bare LF).
  auto nextLine = [&](const char*& lineStart, const char*& lineEnd) -> bool {
    if (p >= end) return false;
    lineStart = p;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr) {
      lineEnd = end;
      p = end;
    } else {
      // The length excludes the terminator: "To: a" ended by CRLF or by a bare LF gives the same
      // five characters. The first test keeps an empty line from looking at the byte before it.
      lineEnd = (nl > lineStart && *(nl - 1) == '\r') ? nl - 1 : nl;
      p = nl + 1;
    }
    // The limit applies to one physical line here; the joined length of a folded header is checked
    // separately in the loop below.
    if (static_cast<size_t>(lineEnd - lineStart) > limits.maxLineLength) {
      failAt(__FILE__, __LINE__, "line too long", base, lineStart);
    }
    return true;
  };

  const char* ls = p;
  const char* le = p;
  // The result can be ignored: p is before end and not at a line break, so there is a line and it
  // is not empty.
  nextLine(ls, le);
  msg->parseStartLine(ls, static_cast<size_t>(le - ls));

  size_t headerCount = 0;
  bool sawBlank = false;
  std::string unfolded;
  const char* pendingStart = nullptr;
  const char* pendingEnd = nullptr;
  bool pendingFolded = false;
  // Adds the header collected so far. It is held back until the next line is seen, because only
  // that line tells whether the value continues. With nothing pending it does nothing.
  auto flush = [&]() {
    if (pendingStart == nullptr) return;
    const char* hs = pendingFolded ? unfolded.data() : pendingStart;
    const char* he = pendingFolded ? unfolded.data() + unfolded.size() : pendingEnd;
    const char* colon = static_cast<const char*>(std::memchr(hs, ':', static_cast<size_t>(he - hs)));
    // Positions come from pendingStart, not hs: for a folded header hs points into unfolded, and
    // its distance from base would mean nothing.
    if (colon == nullptr) failAt(__FILE__, __LINE__, "header without colon", base, pendingStart);
    const char* ns = hs;
    const char* ne = colon;
    trim(ns, ne);
    if (ns == ne) failAt(__FILE__, __LINE__, "empty header name", base, pendingStart);
    // A name the table knows is a token already; only other names need the octet check.
    const Headers::Type type = Headers::getType(ns, static_cast<size_t>(ne - ns));
    if (type == Headers::UNKNOWN) {
      for (const char* c = ns; c < ne; ++c) {
        if (!isTokenChar(*c)) failAt(__FILE__, __LINE__, "illegal character in header name", base, pendingStart);
      }
    }
    const char* vs = colon + 1;
    const char* ve = he;
    trim(vs, ve);
    // Counts header fields, not values: "Via: a, b" counts once, and a folded header counts once
    // however many lines it spans.
    if (++headerCount > limits.maxHeaders) failAt(__FILE__, __LINE__, "too many headers", base, pendingStart);
    // Values of unfolded lines get their own copy; the rest stay views of the wire text.
    msg->addFromWire(type, ns, static_cast<size_t>(ne - ns), vs,
                     static_cast<size_t>(ve - vs), !pendingFolded);
    pendingStart = nullptr;
    pendingFolded = false;
  };

  // Stops at the blank line, which nextLine() has already consumed, so p then points at the first
  // byte of the body.
  while (nextLine(ls, le)) {
    if (ls == le) {
      sawBlank = true;
      break;
    }
    if (isWs(*ls)) {
      // Folded continuation (RFC 3261 §7.3.1): joined to the previous header by one blank.
      if (pendingStart == nullptr) failAt(__FILE__, __LINE__, "continuation line without header", base, ls);
      // The first continuation copies the pending line, and later ones append to it. "Subject: a"
      // followed by "   b" becomes "Subject: a b".
      if (!pendingFolded) {
        unfolded.assign(pendingStart, pendingEnd);
        pendingFolded = true;
      }
      const char* cs = ls;
      const char* ce = le;
      trim(cs, ce);
      unfolded += ' ';
      unfolded.append(cs, ce);
      // Checked after each append, so a header split into many short lines cannot grow past the
      // limit for a single line.
      if (unfolded.size() > limits.maxLineLength) failAt(__FILE__, __LINE__, "line too long", base, ls);
      continue;
    }
    flush();
    pendingStart = ls;
    pendingEnd = le;
  }
  // The loop adds a header only when the next one begins, so the last header is still pending
  // here.
  flush();
  msg->wireLength_ = static_cast<size_t>(p - base);  // the header part, for the encoder's estimate

  // Returns before any body, Content-Length or mandatory header check; body_ stays empty.
  if (mode == Mode::Headers) return msg;
  if (!sawBlank && mode == Mode::Datagram && p < end) failAt(__FILE__, __LINE__, "missing blank line", base, p);

  const size_t rest = static_cast<size_t>(end - p);
  if (msg->exists(Headers::ContentLength)) {
    // With 8 bytes left, Content-Length 5 keeps the first 5 and Content-Length 9 is an error. This
    // applies to fragments as well as datagrams.
    uint32_t cl = 0;
    try {
      cl = msg->header(h_ContentLength).value();
    } catch (const ParseException&) {
      failAt(__FILE__, __LINE__, "bad Content-Length");
    }
    // RFC 3261 §18.3: a body shorter than Content-Length makes the datagram unusable; a
    // longer one is cut to Content-Length.
    if (cl > rest) failAt(__FILE__, __LINE__, "Content-Length larger than the body");
    msg->body_ = Data(p, cl);
  } else {
    // Without Content-Length the body runs to the end of the buffer.
    msg->body_ = Data(p, rest);
  }
  if (mode == Mode::Datagram) {
    const Data reason = msg->checkMandatoryHeaders();
    if (!reason.empty()) failAt(__FILE__, __LINE__, reason);
  }
  return msg;
}

void SipMessage::parseStartLine(const char* line, size_t length) {
  ParseBuffer pb(line, length, "SipMessage");
  // The length test comes first because the line is not null-terminated. The match is
  // case-sensitive, and anything else is read as a request line.
  if (length >= 4 && std::strncmp(line, "SIP/", 4) == 0) {
    isRequest_ = false;
    const char* s = pb.position();
    pb.skipNonWhitespace();
    pb.data(statusLine_.getSipVersion(), s);
    pb.skipWhitespace();
    s = pb.position();
    const uint32_t code = pb.uInt32();
    // Exactly three digits from 100 to 699: "200" passes, while "099", "0200" and "700" fail.
    if (pb.position() - s != 3 || code < 100 || code > 699) pb.fail(__FILE__, __LINE__, "bad status code");
    statusLine_.statusCode() = static_cast<int>(code);
    // The code may end the line, which leaves an empty reason, but must otherwise be followed by a
    // blank, so "200OK" is refused.
    if (!pb.eof() && !isWs(pb.peek())) pb.fail(__FILE__, __LINE__, "bad status code");
    pb.skipWhitespace();
    statusLine_.reason() = Data(pb.position(), pb.remaining());
    return;
  }
  isRequest_ = true;
  const char* s = pb.position();
  while (!pb.eof() && isTokenChar(pb.peek())) pb.skipChar();
  const Data method = pb.data(s);
  if (method.empty() || pb.eof() || !isWs(pb.peek())) pb.fail(__FILE__, __LINE__, "bad request line");
  requestLine_.method() = getMethodType(method);
  // The text is kept only for a method the table does not know. For a known one it is cleared, so
  // no earlier name is left behind.
  requestLine_.unknownMethodName() = requestLine_.method() == UNKNOWN ? method : Data();
  pb.skipWhitespace();
  s = pb.position();
  pb.skipNonWhitespace();
  const char* uriEnd = pb.position();
  requestLine_.uri().parse(s, static_cast<size_t>(uriEnd - s));
  pb.skipWhitespace();
  s = pb.position();
  pb.skipNonWhitespace();
  pb.data(requestLine_.getSipVersion(), s);
  pb.skipWhitespace();
  if (!pb.eof()) pb.fail(__FILE__, __LINE__, "bad request line");
  const Data& v = requestLine_.getSipVersion();
  // The size test must stay first, as it guards the indexing. Setting bit 0x20 folds case, so
  // "sip/2.0" is accepted; "SIP/" with nothing after it is too short.
  if (v.size() < 5 || (v[0] | 0x20) != 's' || (v[1] | 0x20) != 'i' || (v[2] | 0x20) != 'p' || v[3] != '/') {
    pb.fail(__FILE__, __LINE__, "bad SIP version");
  }
}

// Splits a header value into separate raw values and adds them to l. With wire set they are stored
// as views, so value must lie in text the message keeps alive; otherwise each is copied.
void SipMessage::appendValues(ValueList& l, Headers::Type type, const char* value, size_t length, bool wire) {
  auto add = [&](const char* b, size_t n) {
    if (wire) l.raw.emplace_wire(b, n);
    else l.raw.push_back(Data(b, n));
  };
  if (!Headers::isCommaTokenizing(type)) {
    // A type that is not split keeps its value as one piece, even when it is empty.
    add(value, length);
    return;
  }
  // Commas inside quotes, angle brackets or a quoted pair do not separate values.
  const char* const end = value + length;
  auto emit = [&](const char* b, const char* e) {
    trim(b, e);
    // Pieces that are empty after trimming are dropped, so "a,,b" gives two values and a lone ","
    // gives none.
    if (b < e) add(b, static_cast<size_t>(e - b));
  };
  const char* comma = static_cast<const char*>(std::memchr(value, ',', length));
  if (comma == nullptr) {
    emit(value, end);
    return;
  }
  if (std::memchr(value, '"', length) == nullptr && std::memchr(value, '<', length) == nullptr) {
    // Nothing can hide a comma: every comma separates (Allow, Supported and the like).
    size_t commas = 0;
    for (const char* c = comma; c != nullptr; c = static_cast<const char*>(std::memchr(c + 1, ',', static_cast<size_t>(end - c - 1)))) {
      ++commas;
    }
    // Two commas, as in "a, b, c", mean at most three values, so the list grows once at most.
    l.raw.reserve(l.raw.size() + 1 + commas);
    const char* start = value;
    for (; comma != nullptr; comma = static_cast<const char*>(std::memchr(start, ',', static_cast<size_t>(end - start)))) {
      emit(start, comma);
      start = comma + 1;
    }
    emit(start, end);
    return;
  }
  // An upper bound: commas hidden in quotes or brackets are counted too.
  l.raw.reserve(l.raw.size() + 1 + static_cast<size_t>(std::count(value, end, ',')));
  const char* start = value;
  bool quoted = false;
  bool angle = false;
  // In the value "a, b" <x>, <y> where a, b stands in quotes, the first comma is passed over and
  // the second one splits, giving two values.
  for (const char* c = value; c < end; ++c) {
    if (quoted) {
      // Skips the escaped character, so an escaped quote does not end the string. A quote that is
      // never closed keeps the rest of the text in one value.
      if (*c == '\\' && c + 1 < end) ++c;
      else if (*c == '"') quoted = false;
    } else if (*c == '"') {
      quoted = true;
    } else if (*c == '<') {
      angle = true;
    } else if (*c == '>') {
      angle = false;
    } else if (*c == ',' && !angle) {
      emit(start, c);
      start = c + 1;
    }
  }
  // The last value has no comma after it, so it is added here.
  emit(start, end);
}

void SipMessage::addFromWire(Headers::Type type, const char* name, size_t nameLen, const char* value,
                             size_t valueLen, bool wire) {
  if (type == Headers::UNKNOWN) {
    const Data n(name, nameLen);
    // Extension values are not split at commas, since their syntax is not known here. Repeats join
    // the entry whose name matches without regard to case, and the first spelling is kept.
    ExtensionEntry* e = findExtension(n);
    if (e == nullptr) {
      extensions_.push_back(std::make_unique<ExtensionEntry>());
      e = extensions_.back().get();
      e->name = n;
    }
    // Once the list is parsed, new values must go into the container; raw values added now would
    // be left out by readers that look at the container first.
    if (e->values.parsed) {
      e->values.parsed->pushRaw(Data(value, valueLen));
    } else if (wire) {
      e->values.raw.emplace_wire(value, valueLen);
    } else {
      e->values.raw.push_back(Data(value, valueLen));
    }
    return;
  }
  ValueList& l = list(type);
  if (!Headers::isMulti(type)) {
    if (l.size() > 0) {
      // A second Content-Length that disagrees would let two readers frame the message
      // differently; refuse it. Other repeated single headers keep their first value.
      if (type == Headers::ContentLength && isExternal_) {
        const Data first = l.parsed ? l.parsed->valueText(0) : Data(l.raw[0].view());
        // The texts are compared, not the numbers: "5" twice passes, "5" and "6" fail, and so do
        // "5" and "05".
        if (first.trimmed() != Data(value, valueLen).trimmed()) {
          failAt(__FILE__, __LINE__, "conflicting Content-Length headers");
        }
      }
      return;
    }
    // Here the list holds no values, so an empty parsed container is dropped and the new text
    // becomes the list's content.
    if (l.parsed) l.parsed.reset();
    if (wire) l.raw.emplace_wire(value, valueLen);
    else l.raw.push_back(Data(value, valueLen));
    return;
  }
  if (l.parsed) {
    // Typed values already handed out stay where they are; new ones join behind them.
    ValueList extra;
    // Split into a temporary list of owned copies, which takeOwned() can then hand over to the
    // container.
    appendValues(extra, type, value, valueLen, false);
    for (size_t i = 0; i < extra.raw.size(); ++i) l.parsed->pushRaw(extra.raw[i].takeOwned());
    return;
  }
  appendValues(l, type, value, valueLen, wire);
}

// Adds one header from program text; both checks run before the message is touched, so a refused
// header leaves it unchanged. The name matters only for UNKNOWN. Since addFromWire() keeps the
// first value of a single-value header, adding a second one does not replace it.
void SipMessage::addHeader(Headers::Type type, const Data& name, const Data& value) {
  for (char c : value.view()) {
    // A line break inside the value would be written as it is and start a new header line.
    if (c == '\r' || c == '\n' || c == '\0') throw Exception("header value with line break", __FILE__, __LINE__);
  }
  if (type == Headers::UNKNOWN) {
    if (name.empty()) throw Exception("empty header name", __FILE__, __LINE__);
    for (char c : name.view()) {
      if (!isTokenChar(c)) throw Exception("illegal header name", __FILE__, __LINE__);
    }
  }
  const Data trimmedValue = value.trimmed();
  addFromWire(type, name.data(), name.size(), trimmedValue.data(), trimmedValue.size(), false);
}

SipMessage::ValueList& SipMessage::newSlot(Headers::Type type) const {
  uint8_t& slot = slotOf_[static_cast<size_t>(type)];
  if (slotCount_ >= kInlineSlots) moreSlots_.push_back(std::make_unique<ValueList>());
  // Default-initialised: every member sets itself, and "ValueList()" would first clear the
  // whole slot with a string store that costs more than the members' own stores.
  else new (&inlineSlots_[slotCount_ * sizeof(ValueList)]) ValueList;
  // Recorded only after the slot exists, so a failed allocation leaves the type without a slot.
  slot = static_cast<uint8_t>(slotCount_++);
  // One bit per type in 64-bit words: type 70 sets bit 6 of word 1. encodeHeadersTo() walks these
  // bits to write headers in table order.
  present_[static_cast<size_t>(type) / 64] |= uint64_t{1} << (static_cast<size_t>(type) % 64);
  return slotAt(slot);
}

// A linear search that ignores case; null means no such entry.
SipMessage::ExtensionEntry* SipMessage::findExtension(const Data& name) const {
  for (auto& e : extensions_) {
    if (e->name.isEqualNoCase(name)) return e.get();
  }
  return nullptr;
}

// Empties the slot but keeps it assigned, along with its bit in present_. Encoding therefore has
// to skip slots of size 0, and references to the removed values are no longer valid.
void SipMessage::remove(Headers::Type type) {
  if (!Headers::isValid(type)) return;
  const uint8_t slot = slotOf_[static_cast<size_t>(type)];
  if (slot == kNoSlot) return;
  slotAt(slot).raw.clear();
  slotAt(slot).parsed.reset();
}

void SipMessage::missing(Headers::Type type) const {
  throw Exception(Data("missing header ") + Headers::getHeaderName(type), __FILE__, __LINE__);
}

// Creates an empty entry if the name is absent, and turns raw values into a container on first
// access. Entries are held by pointer, so adding more extensions does not move this one.
ParserContainer<StringCategory>& SipMessage::header(const ExtensionHeader& h) {
  ExtensionEntry* e = findExtension(h.getName());
  if (e == nullptr) {
    extensions_.push_back(std::make_unique<ExtensionEntry>());
    e = extensions_.back().get();
    e->name = h.getName();
  }
  if (!e->values.parsed) e->values.parsed.emplace<ParserContainer<StringCategory>>(room_, std::move(e->values.raw));
  return static_cast<ParserContainer<StringCategory>&>(*e->values.parsed);
}

// Shares the non-const path, so even a read through a const message may add an empty entry. Call
// exists() first to find out whether the header is there.
const ParserContainer<StringCategory>& SipMessage::header(const ExtensionHeader& h) const {
  return const_cast<SipMessage*>(this)->header(h);
}

bool SipMessage::exists(const ExtensionHeader& h) const {
  const ExtensionEntry* e = findExtension(h.getName());
  return e && e->values.size() > 0;
}

void SipMessage::remove(const ExtensionHeader& h) {
  // erase() returns the next valid iterator, so the loop advances only when nothing was removed.
  for (auto it = extensions_.begin(); it != extensions_.end();) {
    if ((*it)->name.isEqualNoCase(h.getName())) it = extensions_.erase(it);
    else ++it;
  }
}

// Returns the text of each value without forcing a parse; a list already parsed gives its text
// through the container.
std::vector<Data> SipMessage::getRawValues(Headers::Type type) const {
  std::vector<Data> out;
  if (!exists(type)) return out;
  const ValueList& l = *findList(type);
  if (!l.parsed) return l.raw.toVector();
  for (size_t i = 0; i < l.parsed->size(); ++i) out.push_back(l.parsed->valueText(i));
  return out;
}

// Parses the known headers that are present and names each type at most once, stopping at its
// first malformed value. Extension headers are not examined.
std::vector<Data> SipMessage::getMalformedHeaders() const {
  std::vector<Data> out;
  auto check = [&](const auto& tag) {
    if (!exists(tag.getTypeNum())) return;
    const auto& c = container<typename std::decay_t<decltype(tag)>::Element>(tag.getTypeNum());
    for (const auto& v : c) {
      if (!v.isWellFormed()) {
        out.push_back(Headers::getHeaderName(tag.getTypeNum()));
        return;
      }
    }
  };
// Expands to one check() call per row of the header table, so a row added there is covered here
// too.
#define SIP_HEADER_CHECK(e, name, compact, multi, split, category, accessor) check(accessor);
  SIP_HEADER_TABLE(SIP_HEADER_CHECK)
#undef SIP_HEADER_CHECK
  return out;
}

std::vector<std::pair<Data, std::vector<Data>>> SipMessage::getExtensionHeaders() const {
  std::vector<std::pair<Data, std::vector<Data>>> out;
  for (const auto& entry : extensions_) {
    const ExtensionEntry& e = *entry;
    // Skips entries without values, such as one created by merely reading an absent header.
    if (e.values.size() == 0) continue;
    std::vector<Data> values;
    if (e.values.parsed) {
      for (size_t i = 0; i < e.values.parsed->size(); ++i) values.push_back(e.values.parsed->valueText(i));
    } else {
      values = e.values.raw.toVector();
    }
    out.emplace_back(e.name, std::move(values));
  }
  return out;
}

// Replaces the whole request line but leaves headers and body as they are.
void SipMessage::makeRequest(MethodTypes method, const Uri& uri) {
  isRequest_ = true;
  requestLine_ = RequestLine(method, uri);
}

// Sets only the code and reason, so the status line keeps its SIP version. The code is not
// range-checked, unlike one read by parseStartLine().
void SipMessage::makeResponse(int code, const Data& reason) {
  isRequest_ = false;
  statusLine_.statusCode() = code;
  statusLine_.reason() = reason;
}

RequestLine& SipMessage::header(const RequestLineTag&) {
  if (!isRequest_) throw Exception("not a request", __FILE__, __LINE__);
  return requestLine_;
}
const RequestLine& SipMessage::header(const RequestLineTag&) const {
  if (!isRequest_) throw Exception("not a request", __FILE__, __LINE__);
  return requestLine_;
}
StatusLine& SipMessage::header(const StatusLineTag&) {
  if (isRequest_) throw Exception("not a response", __FILE__, __LINE__);
  return statusLine_;
}
const StatusLine& SipMessage::header(const StatusLineTag&) const {
  if (isRequest_) throw Exception("not a response", __FILE__, __LINE__);
  return statusLine_;
}

// A response has no method of its own, so it is taken from CSeq. A missing or unreadable CSeq
// gives UNKNOWN instead of an exception.
MethodTypes SipMessage::method() const {
  if (isRequest_) return requestLine_.method();
  try {
    if (exists(Headers::CSeq)) return header(h_CSeq).method();
  } catch (const BaseException&) {
  }
  return UNKNOWN;
}

const Data& SipMessage::methodStr() const {
  if (isRequest_) return requestLine_.methodName();
  try {
    if (exists(Headers::CSeq)) return header(h_CSeq).methodName();
  } catch (const BaseException&) {
  }
  return Data::Empty;
}

// Returns an empty string when all is well, otherwise the reason. Presence is tested before any
// parsing, so an absent header is reported by name and not as malformed.
Data SipMessage::checkMandatoryHeaders() const {
  static const Headers::Type kMandatory[] = {Headers::To, Headers::From, Headers::CallID, Headers::CSeq,
                                             Headers::Via};
  for (Headers::Type t : kMandatory) {
    if (!exists(t)) return Data("missing mandatory header ") + Headers::getHeaderName(t);
  }
  try {
    header(h_To).checkParsed();
    header(h_From).checkParsed();
    header(h_CallId).checkParsed();
    const auto& cseq = header(h_CSeq);
    cseq.checkParsed();
    // Compares names, not method types: two different unknown methods share the type UNKNOWN and
    // would otherwise appear to match.
    if (isRequest_ && cseq.methodName() != requestLine_.methodName()) {
      return "CSeq method does not match the request method";
    }
  } catch (const ParseException& e) {
    return Data("malformed mandatory header: ") + e.getContext() + ": " + e.getMessage();
  }
  return Data();
}

// Builds the typed body on first call and keeps it. The message retains ownership of the result,
// and an empty body gives null even if a Content-Type is present.
Contents* SipMessage::getContents() const {
  if (contents_) return contents_.get();
  if (body_.empty()) return nullptr;
  // Read-only after construction, so one shared default serves every thread.
  static const Mime kOctetStream("application", "octet-stream");
  const Mime* type = &kOctetStream;
  if (exists(Headers::ContentType)) {
    const Mime& ct = header(h_ContentType);
    // A malformed Content-Type does not lose the body, which is then handled as
    // application/octet-stream.
    if (ct.isWellFormed()) type = &ct;
  }
  contents_ = Contents::createContents(*type, std::move(body_));
  // The text now belongs to contents_. Clearing gives the moved-from string a definite empty
  // state.
  body_.clear();
  return contents_.get();
}

// Keeps Content-Type in step with the body: null removes the header, anything else overwrites it
// with the type of the new contents.
void SipMessage::setContents(std::unique_ptr<Contents> contents) {
  contents_ = std::move(contents);
  body_.clear();
  if (!contents_) {
    remove(Headers::ContentType);
    return;
  }
  header(h_ContentType) = contents_->getType();
}

void SipMessage::setContents(const Contents* contents) { setContents(contents ? contents->clone() : nullptr); }

std::unique_ptr<Contents> SipMessage::releaseContents() {
  // Turns a still unparsed body into contents first, so the caller receives it either way.
  // Afterwards the message has no body, but its Content-Type header remains.
  getContents();
  body_.clear();
  return std::move(contents_);
}

// contents_ must be preferred, because body_ is empty once the contents have been made.
Data SipMessage::getBodyData() const { return contents_ ? contents_->getBodyData() : body_; }

void SipMessage::encodeHeadersTo(std::string& out) const {
  auto addRaw = [&out](const Data& name, const RawValue& raw) { appendHeaderLine(out, name.view(), raw.view()); };
  // Table order: the types that have a slot, lowest first.
  for (size_t word = 0; word < present_.size(); ++word) {
    // Clearing the lowest set bit each round visits only the types present: 1010 becomes 1000,
    // then 0.
    for (uint64_t bits = present_[word]; bits != 0; bits &= bits - 1) {
      const int t = static_cast<int>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
      // Any stored value is ignored, because encodeTo() writes this header from the actual body
      // size.
      if (t == Headers::ContentLength) continue;
      const ValueList& slot = slotAt(slotOf_[static_cast<size_t>(t)]);
      if (slot.size() == 0) continue;
      const Data& name = Headers::getHeaderName(t);
      if (slot.parsed) {
        slot.parsed->encodeTo(out, name);
      } else {
        for (size_t i = 0; i < slot.raw.size(); ++i) addRaw(name, slot.raw[i]);
      }
    }
  }
  for (const auto& entry : extensions_) {
    const ExtensionEntry& e = *entry;
    if (e.values.parsed) {
      e.values.parsed->encodeTo(out, e.name);
    } else {
      for (size_t i = 0; i < e.values.raw.size(); ++i) addRaw(e.name, e.values.raw[i]);
    }
  }
}

void SipMessage::encodeTo(std::string& out, bool fragment) const {
  if (isRequest_) requestLine_.encodeTo(out);
  else statusLine_.encodeTo(out);
  out.append("\r\n", 2);
  encodeHeadersTo(out);
  // Content-Length always follows the body actually written. An unchanged body is copied
  // straight from its received text.
  const Data* body = &body_;
  // Declared outside the branch because body may point to it until the last append.
  Data written;
  if (contents_) {
    body = contents_->unchangedText();
    if (body == nullptr) {
      written = contents_->getBodyData();
      body = &written;
    }
  }
  // A fragment without a body ends after its headers, with no Content-Length and no blank line. A
  // full message goes on and writes "Content-Length: 0".
  if (fragment && body->empty()) return;
  out.append("Content-Length: ");
  // Large enough for any 64-bit size, which needs at most 20 digits. to_chars adds no terminator,
  // so the end is taken from r.ptr.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, body->size());
  out.append(digits, r.ptr);
  out.append("\r\n\r\n", 4);
  out.append(body->data(), body->size());
}

void SipMessage::encode(std::ostream& os) const {
  const Data text = getEncoded();
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void SipMessage::encodeFragment(std::ostream& os) const {
  std::string text;
  text.reserve(encodedSizeHint());
  encodeTo(text, true);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Only an estimate for reserve(); a wrong one costs a reallocation, not correctness. A received
// header part of 400 bytes with an unchanged body of 100 gives 400 + 128 + 100 = 628.
size_t SipMessage::encodedSizeHint() const {
  size_t body = body_.size();
  if (contents_) {
    const Data* unchanged = contents_->unchangedText();
    // Changed contents have no ready text to measure, so a fixed guess avoids encoding them twice.
    body = unchanged ? unchanged->size() : 256;
  }
  // A received message is written back about as long as it came; a small guess keeps the
  // buffer in the allocator's fast size classes.
  return (wireLength_ > 0 ? wireLength_ + 128 : 1024) + body;
}

Data SipMessage::getEncoded() const {
  std::string text;
  text.reserve(encodedSizeHint());
  encodeTo(text, false);
  return Data(std::move(text));
}

// Takes the branch parameter of the first Via. A missing or unreadable Via gives an empty result,
// so brief() can call this on a broken message.
Data SipMessage::getTransactionId() const {
  try {
    if (exists(Headers::Via)) return header(h_Vias).front().param(p_branch);
  } catch (const BaseException&) {
  }
  return Data();
}

// Makes a one-line summary, for example "SipResp: 200 tid=... cseq=1 INVITE from(wire)". An
// unreadable CSeq is shown as "cseq=?" instead of throwing, and an absent one is left out.
Data SipMessage::brief() const {
  std::ostringstream os;
  if (isRequest_) {
    os << "SipReq: " << requestLine_.methodName() << ' ' << requestLine_.uri();
  } else {
    os << "SipResp: " << statusLine_.statusCode();
  }
  os << " tid=" << getTransactionId();
  try {
    if (exists(Headers::CSeq)) {
      const auto& c = header(h_CSeq);
      os << " cseq=" << c.sequence() << ' ' << c.methodName();
    }
  } catch (const BaseException&) {
    os << " cseq=?";
  }
  os << (isExternal_ ? " from(wire)" : " from(tu)");
  return Data(os.str());
}

std::ostream& operator<<(std::ostream& os, const SipMessage& msg) {
  msg.encode(os);
  return os;
}

}  // namespace sip
