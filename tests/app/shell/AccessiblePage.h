// The window's page used as a person would, through the accessibility tree: the test's driver
// (atspi_driver.py) finds each control by its accessible name and clicks it with xdotool where
// the tree says it is, and types keys into the focused one. A name may be scoped to a part of
// the page ("Hang up @ Call with bob"). Every wait is bounded by the driver. Test thread only.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "peer/xvfb.h"

namespace windowed {

// A python script of the test's (the driver, a peer on the session bus): its standard input
// and output on pipes, "ready" its first line; stopped with the object.
class ScriptLines {
 public:
  explicit ScriptLines(const std::string& script) {
    pid_ = peertest::SpawnWithOutput({"/usr/bin/python3", script}, &out_, &in_);
    ready_ = pid_ > 0 && ReadLine(std::chrono::seconds(60)) == "ready";
  }
  ~ScriptLines() {
    if (in_ >= 0) ::close(in_);
    peertest::StopProcess(pid_);
    if (out_ >= 0) ::close(out_);
  }
  ScriptLines(const ScriptLines&) = delete;
  ScriptLines& operator=(const ScriptLines&) = delete;
  bool ready() const { return ready_; }
  bool WriteLine(const std::string& text) {
    const std::string line = text + "\n";
    return in_ >= 0 && ::write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // The next line; "" after limit.
  std::string ReadLine(std::chrono::seconds limit) { return peertest::ReadLine(out_, limit); }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool ready_ = false;
};

class AccessiblePage {
 public:
  // The driver on the display and the buses set in this process.
  AccessiblePage() : driver_(ATSPI_DRIVER) {}
  bool ready() const { return driver_.ready(); }

  // The control named name clicked (a text field: once it has the focus).
  bool Click(const std::string& name) { return Ok("click " + name); }
  // Waits until a node of the page shows text (in its name or its text); "name @ scope", the
  // node so named below the scope.
  bool Wait(const std::string& text) { return Ok("wait " + text); }
  // Waits until no node of the page shows text; "name @ scope", until none so named is below it.
  bool Gone(const std::string& text) { return Ok("gone " + text); }
  // Waits until the control named name is there and disabled.
  bool Disabled(const std::string& name) { return Ok("disabled " + name); }
  // Whether the check box named name is ticked: "true" or "false" ("" when there is none).
  std::string Checked(const std::string& name) {
    const std::string answer = Answer("checked " + name);
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "";
  }
  // Whether the field named name is marked as needed (aria-required): "true" or "false" ("" when
  // there is none).
  std::string Required(const std::string& name) {
    const std::string answer = Answer("required " + name);
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "";
  }
  // The text of the node named name ("" when there is none).
  std::string Text(const std::string& name) {
    const std::string answer = Answer("value " + name);
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "";
  }
  // Waits until the node named name, or one below it (a list's items), holds text.
  bool Shows(const std::string& name, const std::string& text) { return Ok("shows " + name + " = " + text); }
  // The texts of the node named name and of those below it as they are now, joined by " | "
  // ("" when there is none).
  std::string Texts(const std::string& name) {
    const std::string answer = Answer("texts " + name);
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "";
  }
  // Keys typed into the focused control; a key by xdotool's name ("Tab", "Return").
  bool Type(const std::string& text) { return Ok("type " + text); }
  bool Key(const std::string& name) { return Ok("key " + name); }
  // A field clicked and text typed into it.
  bool Fill(const std::string& field, const std::string& text) { return Click(field) && Type(text); }
  // The screen place of the middle of the control named name; false when there is none.
  bool Where(const std::string& name, int& x, int& y) {
    const std::string answer = Answer("where " + name);
    return answer.rfind("ok ", 0) == 0 && std::sscanf(answer.c_str() + 3, "%d %d", &x, &y) == 2;
  }
  // The screen box of the node named name (a picture: where it is drawn); false when there is none.
  bool Box(const std::string& name, int& x, int& y, int& width, int& height) {
    const std::string answer = Answer("box " + name);
    return answer.rfind("ok ", 0) == 0 && std::sscanf(answer.c_str() + 3, "%d %d %d %d", &x, &y, &width, &height) == 4;
  }
  // The screen box of the node named name where it is now, without scrolling; false when
  // there is none or it lies outside the window.
  bool Showing(const std::string& name, int& x, int& y, int& width, int& height) {
    const std::string answer = Answer("showing " + name);
    return answer.rfind("ok ", 0) == 0 && std::sscanf(answer.c_str() + 3, "%d %d %d %d", &x, &y, &width, &height) == 4;
  }
  // The name of the control that has the focus ("" when none has).
  std::string Focused() {
    const std::string answer = Answer("focused");
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "";
  }
  // The object attribute key of the node named name ("" when it has none): "live" says how a
  // screen reader announces what the node comes to say.
  std::string Attribute(const std::string& name, const std::string& key) {
    const std::string answer = Answer("attribute " + name + " = " + key);
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "";
  }
  // From now on what the page tells of new text is heard, for Announced.
  bool Listen() { return Ok("listen"); }
  // The politeness ("assertive", "polite", "off") of the live region in which the page told of
  // new text holding text since Listen, as a screen reader hears it; "" when it told of none in
  // time.
  std::string Announced(const std::string& text) {
    const std::string answer = Answer("announced " + text);
    if (answer.rfind("ok ", 0) == 0) return answer.substr(3);
    std::fprintf(stderr, "driver: announced %s -> %s\n", text.c_str(), answer.c_str());
    return "";
  }
  // The text of the node named name is drawn whole: its last character lies inside the node's
  // box as it is now (a text cut by an ellipsis or its box's edge does not).
  bool Whole(const std::string& name) {
    int x = 0, y = 0, w = 0, h = 0, cx = 0, cy = 0, cw = 0, ch = 0;
    const bool read = LastCharacter(name, x, y, w, h, cx, cy, cw, ch);
    const bool whole = read && cw > 0 && ch > 0 && cx >= x && cx + cw <= x + w + 1 && cy >= y && cy + ch <= y + h + 1;
    if (!whole) std::fprintf(stderr, "%s: %d,%d %dx%d, its last character %d,%d %dx%d\n", name.c_str(), x, y, w, h, cx, cy, cw, ch);
    return whole;
  }
  // The screen boxes of the node named name and of its text's last character, as it is now.
  bool LastCharacter(const std::string& name, int& x, int& y, int& w, int& h, int& cx, int& cy, int& cw, int& ch) {
    const std::string answer = Answer("whole " + name);
    const bool read = answer.rfind("ok ", 0) == 0 &&
                      std::sscanf(answer.c_str() + 3, "%d %d %d %d | %d %d %d %d", &x, &y, &w, &h, &cx, &cy, &cw, &ch) == 8;
    if (!read) std::fprintf(stderr, "driver: whole %s -> %s\n", name.c_str(), answer.c_str());
    return read;
  }
  // The accessible description of the node named name (its tool tip); "" when none.
  std::string Description(const std::string& name) {
    const std::string answer = Answer("description " + name);
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "";
  }
  // The screen boxes (x, y, width, height) of the node named name as it is now, then of count
  // characters of its text from first on (those an ellipsis hides all at its place); empty when
  // there is no such node or its text is shorter.
  std::vector<std::array<int, 4>> Characters(const std::string& name, int first, int count) {
    const std::string answer =
        Answer("characters " + name + " = " + std::to_string(first) + " " + std::to_string(count));
    std::vector<std::array<int, 4>> boxes;
    if (answer.rfind("ok ", 0) != 0) {
      std::fprintf(stderr, "driver: characters %s -> %s\n", name.c_str(), answer.c_str());
      return boxes;
    }
    for (size_t from = 3; from < answer.size();) {
      std::array<int, 4> box{};
      if (std::sscanf(answer.c_str() + from, "%d %d %d %d", &box[0], &box[1], &box[2], &box[3]) != 4) return {};
      boxes.push_back(box);
      const size_t next = answer.find_first_of("|;", from);
      if (next == std::string::npos) break;
      from = next + 1;
    }
    return boxes.size() == static_cast<size_t>(count) + 1 ? boxes : std::vector<std::array<int, 4>>();
  }
  // The direction ("ltr" or "rtl") the text of the node named name is laid out in at offset;
  // "" when there is none.
  std::string Direction(const std::string& name, int offset) {
    const std::string answer = Answer("direction " + name + " = " + std::to_string(offset));
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : "";
  }
  // The pointer moved onto the node or window named name: keys then go to that window.
  bool Point(const std::string& name) { return Ok("point " + name); }
  // The page's tree as the driver sees it, for a failed step.
  std::string Dump() { return Answer("dump"); }
  // The text of the node named name, then the names of the nodes below the node named list,
  // in tree order, read straight after it (both nodes found once); empty when one is missing.
  std::vector<std::string> Read(const std::string& name, const std::string& list) {
    const std::string answer = Answer("read " + name + " = " + list);
    std::vector<std::string> out;
    if (answer.rfind("ok ", 0) != 0) return out;
    for (size_t from = 3;;) {
      const size_t bar = answer.find('|', from);
      out.push_back(answer.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) return out;
      from = bar + 1;
    }
  }

 private:
  bool Ok(const std::string& command) {
    const std::string answer = Answer(command);
    if (answer.rfind("ok", 0) == 0) return true;
    std::fprintf(stderr, "driver: %s -> %s\n", command.c_str(), answer.c_str());
    return false;
  }
  // The answer's lines up to "end", joined by line feeds.
  std::string Answer(const std::string& command) {
    if (!driver_.WriteLine(command)) return "";
    std::string answer;
    for (std::string next = driver_.ReadLine(std::chrono::seconds(90)); next != "end";
         next = driver_.ReadLine(std::chrono::seconds(90))) {
      if (next.empty()) return answer;  // the driver ended or hung
      answer += (answer.empty() ? "" : "\n") + next;
    }
    return answer;
  }

  ScriptLines driver_;
};

}  // namespace windowed
