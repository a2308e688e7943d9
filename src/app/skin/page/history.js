// The history view: calls and messages through the history service's filters (all, missed,
// incoming, outgoing), each row with name, number, time and duration, call back (a chat on a
// message's row) and delete, a delete asked about first; and the count of missed calls, shown
// until the history is looked at.
"use strict";

(function () {
  const { api, $, el, button, read, write, withItem, errorText } = V5;

  const STRINGS = {
    filters: [["all", "All"], ["missed", "Missed"], ["incoming", "Incoming"], ["outgoing", "Outgoing"]],
    list: "History list",
    filterGroup: "History filter",
    state: "History state",
    deleteAll: "Delete all history",
    callBack: (who) => "Call back " + who,
    deleteOne: (who) => "Delete entry " + who,
    callBackText: "Call back",
    deleteText: "Delete",
    chat: (who) => "Chat with " + who,
    chatText: "Chat",
    deleteQuestion: (who) => "Delete this entry of " + who + " from the history?", deleteConfirm: "Delete entry",
    keepOne: "Keep entry",
    deleteAllQuestion: "Delete the whole history? This cannot be undone.", deleteAllConfirm: "Delete all",
    keepAll: "Keep history",
    searching: "Searching…",
    entries: (n) => (n === 1 ? "1 entry" : n + " entries"),
    noStore: "The history cannot be read",
    missedLabel: "Missed calls",
    missed: (n) => (n ? (n === 1 ? "1 missed call" : n + " missed calls") : ""),
    kinds: { incoming: "incoming", outgoing: "outgoing", missed: "missed", declined: "declined", message: "message",
             messageIn: "message in",
             messageOut: "message out", ringing: "ringing" },
    underWay: "under way",
    refusedLabel: "Hang-up refused",
    whenLabel: "Time, length and kind",
  };
  const SEPARATOR = " · ";
  const PHONE_TYPE_MAIL = 4;  // a contact's mail address among its phones
  const TYPE_CALL = 16, TYPE_MESSAGE = 32, ORIGIN_LOCAL = 1, GROUP_PER_ROW = 1, LIMIT = 100000, STATUS_NEW = 1,
        STATUS_READ = 2;

  let mode = "all";
  let filter = null;          // the list's filter
  let missedFilter = null;    // the unread missed calls
  let records = [];           // cached rows of the last search, by index (sparse)
  let count = 0;
  let view = null;            // the row indexes on show for the incoming/outgoing modes (null: all)
  let list = null;
  let missedCount = 0;
  let callsUnderWay = [];       // the phone's calls when the list was last searched: { historyIdent, contact }
  const contactNames = new Map();  // a row's "contactIdent" -> the name of the contact found for it
  const contactNumbers = new Map();  // a row's "contactIdent" -> that contact's numbers now, as numberKey writes them

  // The page's history searches and changes run one at a time, each search read when it ends,
  // before the next starts: rows came back without their values after a status change made
  // while another filter searched.
  const queue = [];  // { f, group, limit, done(completed) } or { work() }
  let running = null;

  // work() once no search of the page runs.
  function whenIdle(work) {
    queue.push({ work });
    pump();
  }

  function historySearch(f, group, limit, done) {
    const waiting = queue.find((q) => q.f && same(q.f, f));
    if (waiting) {
      waiting.done = done;
      return;
    }
    queue.push({ f, group, limit, done });
    if (running && same(running.f, f)) running.stale = true;
    pump();
  }

  function pump() {
    while (!running && queue.length && queue[0].work) queue.shift().work();
    if (running || !queue.length) return;
    running = queue.shift();
    if (running.f.apply(running.group, running.limit) !== 0) {
      const failed = running;
      running = null;
      failed.done(false);
      pump();
    }
  }

  // A search that ended: true when it was the page's running one.
  function finished(f, completed) {
    if (!running || !same(running.f, f)) return false;
    const ended = running;
    running = null;
    try {
      // A search asked for again meanwhile is read once, at the end of the newer one.
      if (!ended.stale) ended.done(completed);
    } finally {
      pump();
    }
    return true;
  }

  function newFilter(setUp) {
    let made = null;
    api.historyService.addFilter((code, f) => { if (code === 0 && f) made = f; });
    if (made) setUp(made);
    return made;
  }

  // The same filter: its page object is one for the phone's object; the ident only counts
  // when the filter has one (they read empty before a search).
  function same(a, b) {
    if (!a || !b) return false;
    if (a === b) return true;
    const ident = read(a, "ident", "");
    return ident !== "" && ident === read(b, "ident", "");
  }

  // A row as plain values: history items are new objects each time and may go at once.
  function record(index) {
    if (records[index]) return records[index];
    const r = withItem(read(filter, "histories", null), index, recordOf);
    if (r) {
      r.index = index;
      records[index] = r;
    }
    return r;
  }

  function recordOf(detail) {
    const type = read(detail, "type", 0);
    const r = { type, ident: read(detail, "ident", ""), phone: read(detail, "phone", ""),
                datetime: read(detail, "datetime", ""), name: "", number: "", duration: 0, kind: "", missed: false };
    if (type === TYPE_CALL) {
      const call = read(detail, "callSummary", null);
      r.name = call ? read(call, "peerName", "") : "";
      r.number = (call ? read(call, "peerNumber", "") : "") || r.phone;
      r.duration = call ? read(call, "duration", 0) : 0;
      const outgoing = call && read(call, "origin", 0) === ORIGIN_LOCAL;
      const answered = call && read(call, "established", false);
      // A call not ended yet (its end's origin is set when it ends) and still listed by the
      // phone goes on: it rings, or it is under way and has no length yet.
      const live = call && read(call, "terminationOrigin", 0) === 0 ? callOfRow(r.ident) : null;
      r.underWay = !!live;
      // The call's contact from its first ring on, as the banner names it: the row's own name
      // is the peer's until the call is answered.
      if (live && live.contact) r.name = live.contact;
      const ringing = r.underWay && !outgoing && !answered;
      // An incoming call never answered: missed, or declined when this side ended it (no
      // duration either way).
      r.missed = !outgoing && !answered && !ringing;
      const declined = r.missed && read(call, "terminationOrigin", 0) === ORIGIN_LOCAL;
      r.kind = outgoing ? STRINGS.kinds.outgoing : answered ? STRINGS.kinds.incoming
             : ringing ? STRINGS.kinds.ringing : declined ? STRINGS.kinds.declined : STRINGS.kinds.missed;
      // A call hung up here whose hang-up the server refused ends with that refusal ("The server
      // refused the hang-up: 403 Forbidden"): the server may keep the call, and its billing, up.
      // Every other end of a call answered and hung up here is a normal one.
      r.refusal = answered && read(call, "terminationOrigin", 0) === ORIGIN_LOCAL
        ? errorText(read(call, "terminationError", null)) : "";
    } else if (type === TYPE_MESSAGE) {
      const message = read(detail, "messageSummary", null);
      r.number = r.phone;
      r.name = message ? read(message, "sender", "") : "";
      r.kind = message && read(message, "origin", 0) === ORIGIN_LOCAL ? STRINGS.kinds.messageOut : STRINGS.kinds.messageIn;
    } else {
      r.number = r.phone;
    }
    // A row of a contact of a contact service is named by the contact. The service finds the
    // stored contact after the row is read ("history_updated_common"), so the names found are
    // kept: a row read afresh would start the search again, and tell of it again.
    if ((type === TYPE_CALL || type === TYPE_MESSAGE) && read(detail, "contactService", null)) {
      const ident = read(detail, "contactIdent", "");
      if (!contactNames.has(ident)) read(detail, "contact", null);  // starts the search
      if (contactNames.get(ident)) r.name = contactNames.get(ident);
      r.contactIdent = ident;
    }
    return r;
  }

  // The call listed now that wrote the row of that ident, or null. A row left without its end
  // (the phone ended during the call) belongs to no call listed: matched by number and time,
  // it read as under way beside a new call to that number begun near its time (a second call
  // at once, a clock or time zone moved since).
  function callOfRow(ident) {
    return (ident && callsUnderWay.find((c) => c.historyIdent === ident)) || null;
  }

  function contactNameOf(detail) {
    const contact = read(detail, "contact", null);
    return contact && typeof contact === "object" ? read(contact, "name", "") : "";
  }

  // A number as the rows and the contacts write it alike: "bob", "sip:bob@host" and "b o b" are one.
  function numberKey(number) {
    return String(number).replace(/^sips?:/i, "").replace(/@.*$/, "").replace(/[\s\-().]/g, "").toLowerCase();
  }

  // The contact's numbers now (its mail addresses aside), as numberKey writes them.
  function numbersOf(contact) {
    const numbers = new Set();
    const phones = read(contact, "phones", null);
    for (let i = 0, n = read(phones, "count", 0); i < n; i++) {
      withItem(phones, i, (phone) => {
        if (read(phone, "type", 0) !== PHONE_TYPE_MAIL && read(phone, "phone", "")) numbers.add(numberKey(read(phone, "phone", "")));
      });
    }
    return numbers;
  }

  // A contact's numbers kept for its rows: true when they changed.
  function keepNumbers(ident, contact) {
    const numbers = numbersOf(contact);
    const before = contactNumbers.get(ident);
    contactNumbers.set(ident, numbers);
    return !before || before.size !== numbers.size || [...numbers].some((n) => !before.has(n));
  }

  // Whom the row names: its contact while the number is still one of the contact's own, else the
  // number (the row read "Dave Fourth · dave" beside "Call back dave" once dave was another's).
  function whoOf(r) { return calleeOf(r, r.name || r.number || "?"); }

  // Whom "Call back" reaches: the row's contact while the number is still one of its own, else
  // the number itself (a number given to another contact since reaches that one, not the name
  // the row keeps of the call).
  function calleeOf(r, who) {
    const numbers = r.contactIdent ? contactNumbers.get(r.contactIdent) : null;
    return numbers && r.number && !numbers.has(numberKey(r.number)) ? r.number : who;
  }

  // The row's text: who, then the number, a refused hang-up (before the rest, so that it stays in
  // sight in a narrow list), the time, the length and the kind.
  function rowText(r) {
    const who = whoOf(r);
    const parts = [who];
    if (r.number && r.number !== who) parts.push(r.number);
    if (r.refusal) parts.push(r.refusal);
    parts.push(r.datetime.replace("T", " ").replace(/\.\d+$/, ""));
    // A call never answered has no duration (its ringing time is no talk), nor one under way yet.
    if (r.type === TYPE_CALL && r.underWay && r.kind !== STRINGS.kinds.ringing) parts.push(STRINGS.underWay);
    else if (r.type === TYPE_CALL && !r.missed && !r.underWay) parts.push(V5.formatSeconds(r.duration));
    parts.push(r.kind);
    return parts.join(SEPARATOR);
  }

  function makeRow(position) {
    const index = view ? view[position] : position;
    const r = record(index);
    if (!r) return null;
    const who = whoOf(r);
    // The name gives way beside the buttons (whole in the tool tip and the row's name); what
    // follows it has a line of its own under them, a refused hang-up in red. The refusal gives
    // way there to the time, length and kind after it, which stay whole (a reason of a few
    // hundred characters pushed them out of sight), and is whole in its tool tip.
    const text = rowText(r);
    const rest = text.slice((who + SEPARATOR).length);
    const refusedAt = r.refusal ? rest.indexOf(r.refusal) : -1;
    const after = refusedAt < 0 ? 0 : refusedAt + r.refusal.length;
    const line = refusedAt < 0 ? [el("span", { cls: "row-kind" }, rest)]
      : [el("span", { cls: "row-kind split" },
            el("span", { cls: "row-lead" }, rest.slice(0, refusedAt),
               el("span", { cls: "refused", role: "note", label: STRINGS.refusedLabel, text: r.refusal, title: r.refusal }),
               SEPARATOR),
            el("span", { cls: "row-when", role: "note", label: STRINGS.whenLabel }, rest.slice(after + SEPARATOR.length)))];
    return el("div", { cls: "history-row kind-" + r.kind, label: text, title: text },
      el("span", { cls: "grow", dir: "auto", text: who }),
      ...line,
      r.number && r.type === TYPE_MESSAGE ? button(STRINGS.chatText, () => chatAbout(r), STRINGS.chat(who)) : null,
      r.number && r.type !== TYPE_MESSAGE
        ? button(STRINGS.callBackText, () => V5.calls.dialNumber(r.number), STRINGS.callBack(calleeOf(r, who))) : null,
      button(STRINGS.deleteText, () => askDelete(r, who), STRINGS.deleteOne(who), "danger"));
  }

  // A message row's chat: with the contact the history keeps for it (the phone makes one for
  // a number no contact has).
  function chatAbout(r) {
    const shown = filter;
    withItem(read(shown, "histories", null), r.index, (detail) => {
      // The list may have been searched again since the row was drawn.
      if (read(detail, "datetime", "") !== r.datetime) return;
      const contact = read(detail, "contact", null);
      if (contact && typeof contact === "object" && V5.contacts) V5.contacts.chatWith(contact, r.number);
    });
  }

  function askDelete(r, who) {
    V5.ask(STRINGS.deleteQuestion(who), [["delete", STRINGS.deleteConfirm, "danger"], ["keep", STRINGS.keepOne]],
           (answer) => { if (answer === "delete") deleteRow(r); });
  }

  // One filter for calls and messages, one for calls only; each searches again when asked.
  const filters = {};

  function search() {
    records = [];
    count = 0;
    view = null;
    const kind = mode === "all" ? "all" : "calls";
    if (!filters[kind]) {
      filters[kind] = newFilter((f) => {
        // Missed, incoming and outgoing are told apart by the call rows themselves: the
        // filter has no criterion for the direction.
        f.addType(TYPE_CALL);
        if (kind === "all") f.addType(TYPE_MESSAGE);
      });
    }
    filter = filters[kind];
    if (!filter) {
      $("history-state").textContent = STRINGS.noStore;
      list.reset(0);
      return;
    }
    $("history-state").textContent = STRINGS.searching;
    const searched = filter;
    historySearch(searched, GROUP_PER_ROW, LIMIT, (completed) => { if (completed && searched === filter) searchDone(); });
  }

  function searchDone() {
    records = [];
    // Read once for the rows, not once a row; a call's end searches again.
    callsUnderWay = V5.calls.callsUnderWay();
    count = read(read(filter, "histories", null), "count", 0);
    if (mode !== "all") {
      view = [];
      for (let i = 0; i < count; i++) {
        const r = record(i);
        // Missed leaves the declined calls out, as the history's own preset of missed calls does.
        if (r && r.kind === STRINGS.kinds[mode]) view.push(i);
      }
    } else {
      view = null;
    }
    const shown = view ? view.length : count;
    $("history-state").textContent = STRINGS.entries(shown);
    list.reset(shown);
  }

  // The rows of that number at that moment: the history has no deletion of a single item, so
  // a filter narrowed to the row's number, type and time deletes it.
  // Kept, one a row type, and narrowed again for each deletion rather than made anew.
  const deleters = {};

  function deleteRow(r) {
    if (!deleters[r.type]) deleters[r.type] = newFilter((made) => { if (r.type) made.addType(r.type); });
    const f = deleters[r.type];
    if (!f) return;
    whenIdle(() => {
      write(f, "phone", r.phone || r.number);
      write(f, "startDatetime", r.datetime);
      // The end is exclusive and compared as text: just past this row's own time.
      write(f, "endDatetime", r.datetime + "~");
      f.delete();
    });
    search();
    countMissed();
  }

  function deleteAll() {
    whenIdle(() => api.historyService.deleteAllHistory());
    search();
    countMissed();
  }

  function countMissed() {
    if (!missedFilter) {
      missedFilter = newFilter((f) => {
        f.presetMissedCalls();
        write(f, "status", STATUS_NEW);
      });
    }
    if (!missedFilter) return;
    historySearch(missedFilter, GROUP_PER_ROW, LIMIT, (completed) => { if (completed) missedDone(); });
  }

  function missedDone() {
    const n = read(read(missedFilter, "histories", null), "count", 0);
    // Looking at the history reads the missed calls.
    if (V5.shown() === "history" && n) {
      missedFilter.changeStatus(STATUS_READ);
      showMissed(0);
    } else {
      showMissed(n);
    }
  }

  function showMissed(n) {
    missedCount = n;
    const text = STRINGS.missed(n);
    // Shortened beside a call in the strip: whole in its tool tip.
    if ($("missed").textContent !== text) V5.say($("missed"), text);
  }

  function onFilter(f, data, event) {
    if (event === "search_completed" || event === "search_canceled") {
      finished(f, event === "search_completed");
      return;
    }
    if (same(f, missedFilter)) {
      if (event === "history_added") V5.later("history-missed", countMissed);
      return;
    }
    if (event === "history_updated_common") {
      // Searched again only for a name (or numbers) not known yet.
      const ident = read(data, "contactIdent", "");
      const name = contactNameOf(data);
      const contact = read(data, "contact", null);
      const renumbered = contact && typeof contact === "object" && keepNumbers(ident, contact);
      if (!name || (contactNames.get(ident) === name && !renumbered)) return;
      contactNames.set(ident, name);
    }
    if (!same(f, filter)) return;
    // A call's later events (answered, ended with its length) come as details of its row.
    if (["history_added", "history_added_detail", "history_updated_common"].includes(event)) searchShown();
  }

  // A contact saved or changed: the rows kept under its old name take the new one at once, as
  // Chat and Contacts do (the names found are kept, so a rename reached none until a start).
  function followContact(contact, phone, event) {
    if ((event !== "saved" && event !== "updated") || !contact || typeof contact !== "object") return;
    const ident = read(contact, "ident", "");
    if (!ident || !contactNames.has(ident)) return;
    const name = read(contact, "name", "");
    // Its numbers too: a number it gave up no longer calls it back.
    const renumbered = keepNumbers(ident, contact);
    if (!name || (contactNames.get(ident) === name && !renumbered)) return;
    contactNames.set(ident, name);
    searchShown();
  }

  // A hidden list is searched again when it is shown.
  function searchShown() {
    V5.later("history-search", () => { if (V5.shown() === "history") search(); });
  }

  function build() {
    const host = $("view-history");
    const filters = el("div", { cls: "filters", role: "group", label: STRINGS.filterGroup });
    for (const [key, text] of STRINGS.filters) {
      filters.append(el("button", { type: "button", id: "history-" + key, text, "aria-pressed": key === mode ? "true" : "false",
                                    onclick: () => setMode(key) }));
    }
    host.append(el("div", { cls: "toolbar" }, filters,
                   el("span", { id: "history-state", role: "status", label: STRINGS.state, cls: "grow" }),
                   button(STRINGS.deleteAll, () => V5.ask(STRINGS.deleteAllQuestion,
                     [["delete", STRINGS.deleteAllConfirm, "danger"], ["keep", STRINGS.keepAll]],
                     (answer) => { if (answer === "delete") deleteAll(); }), null, "danger")),
                el("div", { id: "history-list", role: "list", label: STRINGS.list }));
    // Two lines a row: the name and the buttons, then the rest.
    list = new V5.VirtualList($("history-list"), 48, makeRow);
  }

  function setMode(key) {
    mode = key;
    for (const [k] of STRINGS.filters) $("history-" + k).setAttribute("aria-pressed", k === mode ? "true" : "false");
    search();
  }

  V5.history = {
    search: historySearch,
    missedChanged() { V5.later("history-missed", countMissed); },
    missedCount: () => missedCount,
    callEnded: searchShown,
  };

  V5.addView("history", {
    init() {
      build();
      $("missed").setAttribute("aria-label", STRINGS.missedLabel);
      V5.on("history-filter", onFilter);
      V5.on("contact", followContact);
      // The rows the disk refused are in the store once the phone has written them all: the
      // list shown while they were held did not have them.
      V5.on("phone", (event, text, code) => { if (event === "history_save" && !code) searchShown(); });
    },
    started() { countMissed(); },
    show() {
      search();
      // The count's own search marks the missed calls read while this view is shown.
      if (missedCount) countMissed();
      // The focus into the view, as every view of the header takes it.
      V5.focusFirst($("view-history"));
    },
  });
})();
