// The chat view: one conversation per number, messages both ways with their time and
// delivery state, the other side's typing, and the earlier messages the history keeps. A
// message from a number no contact has opens a conversation of its own.
"use strict";

(function () {
  const { api, $, el, button, read, write, pin, unpin, withItem } = V5;

  const STRINGS = {
    conversations: "Conversations",
    conversationWith: (n) => "Conversation with " + n,
    title: "Chat title",
    chatWith: (n) => "Chat with " + n,
    noConversation: "No conversation open",
    messages: "Messages",
    typingLabel: "Typing",
    typing: (n) => n + " is typing",
    input: "Message",
    inputPlaceholder: "Write a message",
    send: "Send",
    state: "Chat state",
    empty: "Type a message first",
    noPhone: "This contact has no number to write to",
    pickFirst: "Choose a conversation first: none is open to write in",
    me: "me",
    sending: "sending", sent: "sent", failed: "failed", received: "received", earlier: "earlier",
    notSent: "the phone did not send it",
    newMessage: (n, t) => "New message from " + n + ": " + t,
    newMessageLabel: "New message",
    notifyTitle: (n) => "Message from " + n,
    none: "No conversations yet",
  };
  const MESSAGE_TYPE = 32, ORIGIN_LOCAL = 1, GROUP_PER_ROW = 1, EARLIER = 50;
  // The conversations listed at a start: the history's latest message of each contact, as many.
  const GROUP_PER_CONTACT = 2, STORED = 200;

  const conversations = new Map();  // number -> conversation
  let current = null;               // number of the conversation on show
  let typingSent = false;
  let earlierFilter = null;         // one for every conversation, narrowed to each in turn
  let earlierFor = null;            // the number it searches now
  const earlierWaiting = [];        // numbers whose earlier messages are still to ask
  let noticeFor = null;             // the number the status bar's message notice is about

  // The number the conversation and the history's rows of its texts are filed under: the
  // phone's own normal form of it ("zed" for "sip:zed@" the account's domain, a number without
  // its spaces), so that one peer however written is one conversation.
  function keyOf(phone) {
    if (!phone || typeof phone !== "object") return "";
    return read(phone, "normalizedPhone", "") || read(phone, "phone", "");
  }

  function conversation(key, name, contact, phone) {
    let c = conversations.get(key);
    if (!c) {
      c = { key, name: name || key, phone: null, messages: [], unread: 0, typing: false, loaded: false };
      conversations.set(key, c);
    }
    if (name && (c.name === key || !c.name)) c.name = name;
    // The contact's ident, by which its conversation follows a rename.
    const ident = contact && typeof contact === "object" ? read(contact, "ident", "") : "";
    if (ident) c.contactIdent = ident;
    // The phone messages go to, held while the conversation is.
    if (phone && typeof phone === "object" && phone !== c.phone) {
      unpin(c.phone);
      c.phone = pin(phone);
    }
    return c;
  }

  function contactName(contact) {
    return contact && typeof contact === "object" && V5.contacts ? V5.contacts.nameOf(contact) : "";
  }

  // A message's time as the history writes it (local, "2026-12-31T07:50:12"): the time of day
  // for today's, with the date for older ones.
  function localTime(date) {
    const two = (n) => (n < 10 ? "0" : "") + n;
    return date.getFullYear() + "-" + two(date.getMonth() + 1) + "-" + two(date.getDate()) + "T" + two(date.getHours()) +
           ":" + two(date.getMinutes()) + ":" + two(date.getSeconds());
  }

  function timeText(at) {
    const parts = /^(\d{4}-\d\d-\d\d)T(\d\d:\d\d)/.exec(at || "");
    if (!parts) return "";
    return parts[1] === localTime(new Date()).slice(0, 10) ? parts[2] : parts[1] + " " + parts[2];
  }

  function stateText(m) {
    if (!m.mine) return m.earlier ? STRINGS.earlier : STRINGS.received;
    // A stored text that failed says so, as one of this session does.
    if (m.state === 2) return STRINGS.failed + (m.reason ? " (" + m.reason + ")" : "");
    if (m.earlier) return STRINGS.earlier;
    if (m.state === 1) return STRINGS.sent;
    return STRINGS.sending;
  }

  function renderConversations() {
    const host = $("conversations");
    const all = [...conversations.values()];
    host.replaceChildren();
    if (!all.length) host.append(el("div", { cls: "empty", text: STRINGS.none }));
    for (const c of all) {
      // The name gives way to the count of unread messages after it, whole in the tool tip.
      const b = button("", () => open(c.key), STRINGS.conversationWith(c.name));
      b.append(el("span", { cls: "name", dir: "auto", text: c.name }), c.unread ? el("span", { text: "(" + c.unread + ")" }) : "");
      b.title = c.name;
      if (c.key === current) b.setAttribute("aria-current", "true");
      host.append(el("div", { role: "listitem" }, b));
    }
  }

  function renderMessages() {
    const c = current ? conversations.get(current) : null;
    V5.named($("chat-title"), c ? STRINGS.chatWith("") : STRINGS.noConversation, c ? c.name : "");
    const host = $("messages");
    host.replaceChildren();
    if (c) {
      for (const m of c.messages) {
        const who = m.mine ? STRINGS.me : c.name;
        const when = [stateText(m), timeText(m.at)].filter(Boolean).join(" · ");
        host.append(el("div", { role: "listitem", cls: "msg" + (m.mine ? " mine" : "") + (m.state === 2 ? " failed" : ""),
                                label: who + ": " + m.text + " — " + when },
          el("span", { text: m.text }), el("span", { cls: "meta", text: who + " · " + when })));
      }
      host.scrollTop = host.scrollHeight;
    }
    const typing = c && c.typing ? STRINGS.typing(c.name) : "";
    if ($("typing").textContent !== typing) $("typing").textContent = typing;
  }

  function render() {
    renderConversations();
    renderMessages();
    noticeSeen();
  }

  // Whether the conversation is in sight: on show in the chat view of a window on screen.
  function inSight(key) {
    return key === current && V5.shown() === "chat" && !document.hidden && !read(api, "isMinimized", false);
  }

  // The status bar's notice of a new message goes once its conversation was seen.
  function noticeSeen() {
    if (!noticeFor || !inSight(noticeFor)) return;
    noticeFor = null;
    $("new-message").textContent = "";
  }

  function open(key) {
    current = key;
    const c = conversations.get(key);
    if (c) {
      c.unread = 0;
      if (!c.loaded) loadEarlier(c);
    }
    V5.show("chat");
    render();
    $("chat-input").focus();
  }

  // The conversation's earlier messages, asked of the history once.
  // One filter serves every conversation: it is narrowed to each number in turn.
  function loadEarlier(c) {
    c.loaded = true;
    earlierWaiting.push(c.key);
    nextEarlier();
  }

  function nextEarlier() {
    if (earlierFor || !earlierWaiting.length) return;
    if (!earlierFilter) {
      api.historyService.addFilter((code, f) => { if (code === 0 && f) earlierFilter = f; });
      if (!earlierFilter) return;
      earlierFilter.addType(MESSAGE_TYPE);
    }
    earlierFor = earlierWaiting.shift();
    write(earlierFilter, "phone", earlierFor);
    V5.history.search(earlierFilter, GROUP_PER_ROW, EARLIER, (completed) => {
      if (completed) {
        earlierDone(earlierFilter);
      } else {
        earlierFor = null;
        nextEarlier();
      }
    });
  }

  function earlierDone(filter) {
    const key = earlierFor;
    earlierFor = null;
    const c = conversations.get(key);
    const rows = read(filter, "histories", null);
    const count = read(rows, "count", 0);
    const earlier = [];
    for (let i = 0; i < count; i++) {
      const row = withItem(rows, i, (detail) => {
        const summary = read(detail, "messageSummary", null);
        const body = summary ? read(summary, "body", "") : "";
        const mine = summary ? read(summary, "origin", 0) === ORIGIN_LOCAL : false;
        // A text of ours stored with an error failed (the program stopped before its answer).
        const reason = mine ? V5.errorText(read(summary, "error", null)) : "";
        return body ? { mine, text: body, state: reason ? 2 : 1, reason, earlier: true,
                        at: read(detail, "datetime", "") } : null;
      });
      if (row) earlier.push(row);
    }
    earlier.sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
    nextEarlier();
    if (!c) return;
    // The messages of this session are in the history too: only those before them are added.
    const fresh = c.messages.filter((m) => !m.earlier);
    const kept = earlier.slice(0, Math.max(0, earlier.length - fresh.length));
    c.messages = kept.concat(fresh);
    if (current === key) renderMessages();
  }

  // The conversations the history holds, listed once the phone has started: after a start the
  // view said "No conversations yet" though the messages were stored. Each one's messages are
  // read when it is opened.
  let storedFilter = null;
  function loadStored() {
    let stored = null;
    api.historyService.addFilter((code, f) => { if (code === 0 && f) stored = f; });
    if (!stored) return;
    storedFilter = stored;
    stored.addType(MESSAGE_TYPE);
    V5.history.search(stored, GROUP_PER_CONTACT, STORED, (completed) => { if (completed) storedDone(stored); });
  }

  function storedDone(filter) {
    const rows = read(filter, "histories", null);
    for (let i = 0, n = read(rows, "count", 0); i < n; i++) {
      withItem(rows, i, (detail) => {
        const key = read(detail, "phone", "");
        if (!key) return;
        const contact = read(detail, "contact", null);
        const known = conversations.get(key);
        if (known) {
          // The contact made from the number while the stored one is looked up: the history
          // tells of the stored one when it is found.
          known.lookedUp = true;
          if (takeContact(known, contact, key)) sendWaiting(known);
          return;
        }
        const summary = read(detail, "messageSummary", null);
        const name = contactName(contact) || (summary ? read(summary, "sender", "") : "") || key;
        const phone = phoneOf(contact, key);
        conversation(key, name, contact, phone);
        unpin(phone);  // the conversation holds it now
      });
    }
    render();
  }

  // A contact service's source made anew (its contacts are new objects, their old phones
  // watch nothing): the conversations take their contacts again from the rows of their texts,
  // as the history finds them in the new source.
  function serviceReady(service, event) {
    if (event !== "ready" || !storedFilter || !conversations.size) return;
    for (const c of conversations.values()) {
      c.lookedUp = false;
      if (c.contactIdent) awaitContact(c);
    }
    V5.later("chat-contacts", () => {
      const stored = storedFilter;
      V5.history.search(stored, GROUP_PER_CONTACT, STORED, (completed) => {
        if (completed) storedDone(stored);
        // A conversation the history has no row of keeps the phone it has.
        for (const c of conversations.values()) if (c.waiting && !c.lookedUp) sendWaiting(c);
      });
    });
  }

  // The conversation named by the contact of a contact service, and writing to its phone of the
  // number; false (nothing taken) for the contact made from a row's number, which stands in
  // while the stored contact is looked up and named every conversation by its number.
  function takeContact(c, contact, key) {
    if (!contact || typeof contact !== "object" || !read(contact, "contactService", null)) return false;
    const name = contactName(contact);
    if (!name) return false;
    c.name = name;
    c.contactIdent = read(contact, "ident", "") || c.contactIdent;
    const phone = phoneOf(contact, key);
    if (phone) {
      unpin(c.phone);
      c.phone = phone;
    }
    return true;
  }

  // The history finds a stored row's contact after the row is read: the conversation then
  // takes the contact's name and phone.
  function storedContact(f, detail, event) {
    if (event !== "history_updated_common" || !storedFilter || !f || typeof f !== "object") return;
    if (f !== storedFilter && read(f, "ident", 1) !== read(storedFilter, "ident", 2)) return;
    const key = read(detail, "phone", "");
    const c = key ? conversations.get(key) : null;
    if (!c || !takeContact(c, read(detail, "contact", null), key)) return;
    c.lookedUp = false;
    sendWaiting(c);
    V5.later("chat", render);
  }

  // The phone of contact with number, pinned; null when it has none.
  function phoneOf(contact, number) {
    const phones = contact && typeof contact === "object" ? read(contact, "phones", null) : null;
    for (let i = 0, n = read(phones, "count", 0); i < n; i++) {
      const phone = V5.itemAt(phones, i, true);
      if (phone && (keyOf(phone) === number || read(phone, "phone", "") === number)) return phone;
      unpin(phone);
    }
    return null;
  }

  function send() {
    const input = $("chat-input");
    const text = input.value;
    const c = current ? conversations.get(current) : null;
    if (!text.trim()) {
      $("chat-state").textContent = STRINGS.empty;
      return;
    }
    if (!c || !c.phone) {
      $("chat-state").textContent = c ? STRINGS.noPhone : STRINGS.pickFirst;
      return;
    }
    $("chat-state").textContent = "";
    const m = { mine: true, text, state: 0, reason: "", message: null, at: localTime(new Date()) };
    c.messages.push(m);
    input.value = "";
    typingSent = false;
    if (c.waiting) c.waiting.push(m);
    else deliver(c, m);
    renderMessages();
  }

  function deliver(c, m) {
    let result = 1;
    try {
      result = c.phone.sendMessage(m.text);
    } catch (e) {
      result = 1;
    }
    // The phone tells a text it refused too ("outgoing_message", with its reason): one told
    // already keeps that reason; one told later takes it in place of this one.
    if (result !== 0 && !m.bound) {
      m.state = 2;
      m.reason = STRINGS.notSent;
      m.refused = true;
    }
  }

  // While a conversation's contact is looked up again in a source made anew, what is written
  // in it waits for the new phone ("sending"), since the old one sends nothing; at most
  // REFRESH_WAIT ms, after which it goes through the phone there is.
  const REFRESH_WAIT = 10000;
  function awaitContact(c) {
    if (c.waiting) return;
    c.waiting = [];
    c.waitTimer = setTimeout(() => sendWaiting(c), REFRESH_WAIT);
  }

  function sendWaiting(c) {
    const waiting = c.waiting;
    if (!waiting) return;
    c.waiting = null;
    clearTimeout(c.waitTimer);
    for (const m of waiting) deliver(c, m);
    if (waiting.length && current === c.key) renderMessages();
  }

  function watchMessage(m) {
    const update = () => {
      m.state = read(m.message, "state", m.state);
      m.reason = V5.errorText(read(m.message, "error", null));
      if (m.state !== 0) {
        try {
          m.message.release();
        } catch (e) { /* gone already */ }
        m.message = null;
      }
      V5.later("chat", renderMessages);
    };
    try {
      m.message.setChangeCallback(update);
    } catch (e) { /* no changes to hear */ }
    update();
  }

  // A contact renamed: its conversations take the new name, as the contact list does.
  function followName(contact) {
    if (!conversations.size || !contact || typeof contact !== "object") return;
    const ident = read(contact, "ident", "");
    const mine = ident ? [...conversations.values()].filter((c) => c.contactIdent === ident) : [];
    const name = mine.length ? contactName(contact) : "";
    if (!name || mine.every((c) => c.name === name)) return;
    for (const c of mine) c.name = name;
    V5.later("chat", render);
  }

  function onContact(contact, phone, event, message) {
    followName(contact);
    if (event === "started_typing" || event === "stopped_typing") {
      const c = conversations.get(keyOf(phone));
      if (c) {
        c.typing = event === "started_typing";
        if (current === c.key) renderMessages();
      }
      return;
    }
    if (event !== "incoming_message" && event !== "outgoing_message") return;
    const key = keyOf(phone);
    if (!key || !message) return;
    const c = conversation(key, contactName(contact), contact, phone);
    const text = read(message, "text", "");
    if (event === "incoming_message") {
      c.typing = false;
      c.messages.push({ mine: false, text, state: 1, at: localTime(new Date()) });
      try {
        message.release();
      } catch (e) { /* gone already */ }
      if (current !== key || V5.shown() !== "chat") c.unread++;
      // A message read as it comes needs no notice; one out of sight keeps it until seen.
      if (!inSight(key)) {
        noticeFor = key;
        $("new-message").textContent = STRINGS.newMessage(c.name, text);
      }
      if (V5.tray) V5.tray.notifyHidden(STRINGS.notifyTitle(c.name), text);
      if (!current) current = key;
    } else {
      let m = c.messages.find((x) => x.mine && !x.message && (x.state === 0 || x.refused) && x.text === text &&
                                     !x.bound);
      if (!m) {
        m = { mine: true, text, state: 0, reason: "", at: localTime(new Date()) };
        c.messages.push(m);
      }
      m.bound = true;
      m.message = message;
      watchMessage(m);
    }
    V5.later("chat", render);
  }

  function build() {
    const input = el("input", { id: "chat-input", label: STRINGS.input, placeholder: STRINGS.inputPlaceholder, autocomplete: "off" });
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        send();
      }
    });
    input.addEventListener("input", () => {
      const c = current ? conversations.get(current) : null;
      const composing = input.value.length > 0;
      if (!c || !c.phone || composing === typingSent) return;
      typingSent = composing;
      try {
        c.phone.sendTypingNotification(composing);
      } catch (e) { /* not offered */ }
    });
    $("view-chat").append(
      el("div", { id: "conversations", role: "list", label: STRINGS.conversations }),
      el("div", { cls: "chat-pane" },
        el("h2", { id: "chat-title", label: STRINGS.title, text: STRINGS.noConversation }),
        el("div", { id: "messages", role: "log", "aria-live": "polite", label: STRINGS.messages }),
        el("div", { id: "typing", role: "status", label: STRINGS.typingLabel }),
        el("div", { cls: "compose" }, input, button(STRINGS.send, send, null, "primary")),
        el("div", { id: "chat-state", role: "status", label: STRINGS.state, cls: "message" })));
  }

  V5.chat = {
    openContact(contact, phone) {
      const key = keyOf(phone);
      const name = contactName(contact) || key;
      if (!key) {
        V5.show("chat");
        $("chat-state").textContent = STRINGS.noPhone;
        return;
      }
      conversation(key, name, contact, phone);
      unpin(phone);  // the conversation holds it now
      open(key);
    },
  };

  V5.addView("chat", {
    started() { loadStored(); },
    init() {
      build();
      $("new-message").setAttribute("aria-label", STRINGS.newMessageLabel);
      V5.on("contact", onContact);
      V5.on("history-filter", storedContact);
      V5.on("contact-service", serviceReady);
      // A window shown again shows its conversation again.
      document.addEventListener("visibilitychange", noticeSeen);
      window.addEventListener("focus", noticeSeen);
    },
    // The focus into the view, on its message field, as every view of the header takes it.
    show() {
      const c = current ? conversations.get(current) : null;
      if (c) {
        c.unread = 0;
        if (!c.loaded) loadEarlier(c);
      }
      render();
      $("chat-input").focus();
    },
  });
})();
