// The contacts view: one list over every contact service through the contact list's filter
// as the user types, with a presence badge for watched phones; local contacts added, edited
// and deleted (after a question), the form's Save in a bar at the bottom of the view and its
// unsaved changes asked about before they are left; a call or a chat from a contact; and the
// import of a CSV file chosen in the shell's file dialog, with its columns, their field types
// and every line it refused, its contacts copied into the local store in short batches that
// leave the window answering, with the progress shown and a way to stop.
"use strict";

(function () {
  const { api, $, el, button, field, read, write, pin, unpin, itemAt, withItem, made, items, say } = V5;

  // Counts with the digit grouping of the page's locale ("100,000" in English).
  const grouped = ((format) => (n) => format.format(n))(new Intl.NumberFormat());
  const contactsText = (n) => (n === 1 ? "1 contact" : grouped(n) + " contacts");
  const linesText = (n) => (n === 1 ? "1 line" : grouped(n) + " lines");

  const STRINGS = {
    search: "Search contacts",
    searchPlaceholder: "Search by name or number",
    add: "Add contact",
    importCsv: "Import CSV",
    list: "Contacts list",
    count: "Contacts count",
    counted: contactsText,
    noContacts: "No contacts", noMatch: "No contact matches the search", searching: "Searching\u2026",
    presenceOf: (n) => "Presence of " + n,
    call: (n) => "Call " + n, chat: (n) => "Chat with " + n, edit: (n) => "Edit " + n, remove: (n) => "Delete " + n,
    callText: "Call", chatText: "Chat", editText: "Edit", removeText: "Delete",
    presence: { 0: "", 1: "offline", 2: "invisible", 3: "online", 4: "away", 5: "busy", 6: "on the phone", 7: "out to lunch",
                8: "be right back", 10: "registering" },
    formNew: "New contact", formEdit: "Contact ",
    fields: { first: "First name", last: "Last name", display: "Display name", phone: (i) => "Phone " + i, mail: "Mail" },
    formLabel: "Contact form", bar: "Contact save bar", unsaved: "Unsaved changes",
    leaveQuestion: "The contact form has unsaved changes.", saveAndLeave: "Save and leave", discard: "Discard changes",
    stay: "Stay here",
    save: "Save contact", cancel: "Cancel contact", formMessage: "Contact form message",
    needName: "A name is needed", noLocal: "The local contact store is not ready", notSaved: "The contact was not saved",
    saved: "Saved",
    gone: "This contact was deleted meanwhile: \"Save contact\" saves it anew, \"Cancel\" closes the form",
    noPhone: "This contact has no number to call",
    noName: "(no name)",
    removeQuestion: (n) => "Delete the contact " + n + "?", removeConfirm: "Delete contact", keep: "Keep contact",
    dialogTitle: "Import contacts from a CSV file",
    importRegion: "CSV import", importFile: "Import file", importFolder: "Import folder", importState: "Import state",
    columnField: (i, name) => "Field of column " + i + ": " + name,
    doImport: "Import contacts", closeImport: "Close import", result: "Import result",
    notRead: "The file could not be read", notCreated: "The import could not be made",
    dialogBusy: "A file dialog is open already",
    refused: (line, why) => "Line " + line + " refused: " + why,
    refusedNoLine: (why) => "Refused: " + why,
    summary: (k, m) => contactsText(k) + " imported, " + linesText(m) + " refused",
    // After a read that stopped: the lines past the stop were never read, let alone refused.
    summaryStopped: (k, m, line) => contactsText(k) + " imported, " + linesText(m) + " refused; reading stopped " +
                                    (line > 0 ? "at line " + line : "at a limit") +
                                    " and the lines after it were not read",
    importError: (code) => "The import reported error " + code,
    stoppedAt: (line, why) => "Reading stopped at line " + line + ": " + why + "; the lines before it were read",
    stoppedAtLimit: "Reading stopped at a limit; the lines before it were read",
    directories: "Directories state",
    unreachable: (name, why) => name + " unreachable: " + why,
    serviceErrors: { 1: "the sign-in was refused", 2: "its server name is not known", 3: "no connection to its server",
                     4: "its server did not answer in time", 5: "not supported", 6: "its settings are not valid",
                     7: "it failed" },
    importing: (n) => "Importing: " + contactsText(n) + " so far",
    copying: (n, m) => "Copying " + grouped(n) + " of " + grouped(m), stopCopy: "Stop copying",
    copyStopped: (n, m) => "Copying stopped: " + grouped(n) + " of " + grouped(m) + " copied",
    fieldTypes: [[0, "Ignore"], [2, "First name"], [1, "Last name"], [3, "Middle name"], [4, "Display name"], [5, "Company"],
                 [15, "Work phone"], [14, "Home phone"], [13, "Work mobile"], [12, "Home mobile"], [11, "Work mail"],
                 [10, "Home mail"], [21, "IP phone"]],
  };
  const PHONE_TYPE_PHONE = 8, PHONE_TYPE_MAIL = 4, MAPPING_DEFAULT = 1, ACTION_DIAL = 1, ACTION_CHAT = 2;
  const PHONE_FIELDS = 3;
  // The import's answers besides 0: lines refused (reading went on), stopped at a limit.
  const IMPORT_REFUSED_LINES = 6, IMPORT_STOPPED = 7;
  // The import keeps its first refusals, and the last one of a read that stopped, past them;
  // the rest are only counted.
  const KEPT_REFUSALS = 1000;
  const SERVICE_READY = 3;
  // How long one batch of the copy may hold the page: a click waits at most this long.
  const COPY_SLICE_MS = 10;
  // How often the list and the progress are drawn while a copy runs.
  const COPY_DRAW_MS = 500;

  let list = null;
  let editing = null;       // the contact the form edits, null for a new one
  let formOpen = false;
  let changes = null;       // the form's unsaved changes
  const base = V5.baseline(); // what each field of the form showed as read from its contact
  let formOpener = null;    // the control the form was opened from, where the focus goes back
  let importer = null;      // the CSV import while its panel is open
  let importPath = "";
  const refusals = [];      // texts of the lines the import refused
  const held = [];          // objects the contact form pinned
  const replaced = [];      // contacts the rows held before a redraw filled them again
  let copying = null;       // the copy of the import's contacts into the local store while it runs
  // The import's contacts already in the local store (by ident), so that an import run again
  // after a stop copies only the rest.
  const copiedIdents = new Set();
  // Contacts saved, removed or changed, or a directory added, while the view was hidden: the
  // list the sources kept up to date may then hold one the filter does not admit (a contact a
  // call saved hidden), until the next forced filter.
  let stale = false;
  // The search for the typed text while its answer is pending: the list then holds what an
  // earlier text found, and shows none of it.
  const search = { running: false };
  // Each service a search asked (by ident): a search ends for the list once every one has
  // answered or stopped. A service answers the newest text asked of it once (the end of a
  // search for an earlier text is not told), so one answer each. Waiting on the local store
  // alone, the list said "Searching…" for ever with that store switched off, or its search
  // cancelled.
  const asked = new Set();
  // A service in the contact list, and so asked: connecting, ready, or waiting to restart
  // (which ends every search at once with its error).
  const SEARCHED_STATES = [2, 3, 4];
  // The events of a service whose search will not answer: switched off or failed, removed, or
  // waiting to restart.
  const SEARCH_STOPS = new Set(["initialized", "removed", "restart"]);
  let focusAfterSave = "";  // the name of the contact just saved, whose row takes the focus once drawn
  // Contact events that change nothing the filter decides on.
  const PRESENCE_EVENTS = new Set(["presence_state", "brief_presence_state", "brief_remote_call_state"]);

  function nameOf(contact) {
    return read(contact, "name", "") || read(contact, "nameDisplay", "") ||
           [read(contact, "nameFirst", ""), read(contact, "nameLast", "")].filter(Boolean).join(" ") || STRINGS.noName;
  }

  function presenceText(state) { return STRINGS.presence[state] === undefined ? "" : STRINGS.presence[state]; }

  function localService() {
    return items(api.optionsContactService).find((s) => read(s, "type", -1) === 0) || null;
  }

  // The contact's phones, pinned into held until the form is done with them.
  function phonesOf(contact) {
    const phones = read(contact, "phones", null);
    const out = [];
    const count = read(phones, "count", 0);
    for (let i = 0; i < count; i++) {
      const phone = itemAt(phones, i, true);
      if (phone) {
        held.push(phone);
        out.push(phone);
      }
    }
    return out;
  }

  function letGo() {
    while (held.length) unpin(held.pop());
  }

  // The contact's phone for the action (pinned: the caller unpins it), or null.
  function defaultPhone(contact, action) {
    const phones = read(contact, "phones", null);
    const chosen = phones ? made((done) => phones.getDefaultPhone(action, done)) : null;
    if (chosen) return chosen;
    const count = read(phones, "count", 0);
    for (let i = 0; i < count; i++) {
      const phone = itemAt(phones, i, true);
      if (phone && read(phone, "type", 0) !== PHONE_TYPE_MAIL && read(phone, "phone", "")) return phone;
      unpin(phone);
    }
    return null;
  }

  function callContact(contact) {
    const phone = defaultPhone(contact, ACTION_DIAL);
    if (!phone) {
      $("contacts-count").textContent = STRINGS.noPhone;
      return;
    }
    const number = read(phone, "phone", "");
    unpin(phone);
    V5.calls.dialNumber(number);
  }

  // A contact's row: its buttons act on the contact the row holds when they are pressed, as
  // a new answer fills the rows on show again (refillRow) rather than making new ones.
  function makeRow(index) {
    const contact = itemAt(api.contacts, index, true);
    if (!contact) return null;
    const row = el("div", { cls: "contact-row" },
      el("span", { cls: "grow", dir: "auto" }),
      el("span", { cls: "presence" }),
      button(STRINGS.callText, () => callContact(row.contact)),
      button(STRINGS.chatText, () => V5.chat.openContact(row.contact, defaultPhone(row.contact, ACTION_CHAT))),
      button(STRINGS.editText, () => openForm(row.contact)),
      button(STRINGS.removeText, () => removeContact(row.contact, row.name), null, "danger"));
    fillRow(row, contact);
    return row;
  }

  // row made to show contact (pinned), its texts and names changed only where they differ.
  function fillRow(row, contact) {
    const name = nameOf(contact);
    const state = read(contact, "state", 0);
    row.contact = contact;
    row.name = name;
    const [text, presence, call, chat, edit, remove] = row.children;
    const set = (node, label) => { if (node.getAttribute("aria-label") !== label) node.setAttribute("aria-label", label); };
    set(row, name);
    // Shortened beside the buttons: whole in the row's tool tip.
    if (row.title !== name) row.title = name;
    if (text.textContent !== name) text.textContent = name;
    const kind = "presence p" + state;
    if (presence.className !== kind) presence.className = kind;
    set(presence, STRINGS.presenceOf(name));
    if (presence.textContent !== presenceText(state)) presence.textContent = presenceText(state);
    set(call, STRINGS.call(name));
    set(chat, STRINGS.chat(name));
    set(edit, STRINGS.edit(name));
    set(remove, STRINGS.remove(name));
  }

  // The row of index made to show that item; what it held before is let go once the whole
  // list is filled (letGoReplaced), so that a contact another row takes over stays held.
  function refillRow(row, index) {
    const contact = itemAt(api.contacts, index, true);
    if (!contact) return false;
    replaced.push(row.contact);
    fillRow(row, contact);
    return true;
  }

  function letGoReplaced() {
    while (replaced.length) unpin(replaced.pop());
  }

  // Each enabled directory that failed and waits (to reconnect, or for new settings), with why.
  function drawDirectories() {
    const lines = [];
    for (const service of items(api.optionsContactService)) {
      const error = read(service, "error", 0);
      if (!error || !read(service, "enabled", false) || read(service, "state", SERVICE_READY) === SERVICE_READY) continue;
      lines.push(STRINGS.unreachable(read(service, "name", ""), STRINGS.serviceErrors[error] || STRINGS.serviceErrors[7]));
    }
    const text = lines.join("; ");
    if ($("contact-directories").textContent !== text) $("contact-directories").textContent = text;
  }

  // Asked first: a click beside "Edit" should not lose a contact.
  function removeContact(contact, name) {
    V5.ask(STRINGS.removeQuestion(name), [["delete", STRINGS.removeConfirm, "danger"], ["keep", STRINGS.keep]],
           (answer) => {
             if (answer !== "delete") return;
             // Its open form goes with it.
             const itsForm = formOpen && editing && read(contact, "ident", 1) === read(editing, "ident", 2);
             try {
               contact.remove(false);
             } catch (e) { /* gone already */ }
             if (itsForm) closeForm();
             // Its row goes, and with it the focus: the list's first action ("Add contact") has
             // it, not the view's top.
             $("contact-add").focus();
             V5.later("contacts", redraw);
           });
  }

  // A chat with contact at number (its default chat phone when none of its phones has it).
  function chatWith(contact, number) {
    const phones = read(contact, "phones", null);
    for (let i = 0, n = read(phones, "count", 0); i < n; i++) {
      const phone = itemAt(phones, i, true);
      if (phone && number && read(phone, "phone", "") === number) {
        V5.chat.openContact(contact, phone);
        return;
      }
      unpin(phone);
    }
    V5.chat.openContact(contact, defaultPhone(contact, ACTION_CHAT));
  }

  function redraw() {
    drawDirectories();
    // The list is the phone's, which a JSON-RPC client may filter too: the window's list follows
    // its own search (a client's word narrowed it while the search field was empty).
    if (!search.running && !followsOwnSearch()) filter(false);
    if (search.running) {
      showSearching();
      return;
    }
    const count = read(api.contacts, "count", 0);
    list.reset(count);
    letGoReplaced();
    $("contacts-list").classList.remove("searching");
    if (focusAfterSave) focusSaved();
    // An empty list says why in words, inside its box.
    const none = $("contacts-none");
    none.hidden = count > 0;
    const why = $("contact-search").value.trim() ? STRINGS.noMatch : STRINGS.noContacts;
    if (!none.hidden && none.textContent !== why) none.textContent = why;
    const text = STRINGS.counted(count);
    if ($("contacts-count").textContent !== text) $("contacts-count").textContent = text;
  }

  // The contact just saved takes the focus in the list (its row's first button; the list itself
  // when the row lies out of sight): the person's work goes on there, not from nowhere.
  function focusSaved() {
    const name = focusAfterSave;
    focusAfterSave = "";
    const row = [...list.rows.values()].find((r) => r.getAttribute("aria-label") === name);
    const target = (row && row.querySelector("button")) || $("contacts-list");
    target.focus();
  }

  // The list while a search's answer is pending: its rows hidden, and saying so. Nothing asked
  // of the phone: drawn at each keystroke. The rows stay until the answer's are made, which
  // then take over the contacts they hold (emptied instead, an erase's answer over 100,000
  // contacts took 0.5 s to show, not 60 ms).
  function showSearching() {
    $("contacts-list").classList.add("searching");
    const none = $("contacts-none");
    none.hidden = false;
    if (none.textContent !== STRINGS.searching) none.textContent = STRINGS.searching;
    if ($("contacts-count").textContent !== STRINGS.searching) $("contacts-count").textContent = STRINGS.searching;
  }

  // Whether the list holds what the search field asks for, as this page filters it.
  function followsOwnSearch() {
    return read(api.contacts, "currentFilter", "") === $("contact-search").value &&
           read(api.contacts, "currentFlags", 0) === 0 && read(api.contacts, "currentSortMode", 0) === 0;
  }

  // A filter that started empties the list at once ("Searching…": what it held was found for
  // another text) and draws it again when its answer ("search_completed") comes.
  function filter(force) {
    // Asked first: a service that cannot search (one waiting to restart) answers inside the
    // call, and that answer would otherwise come before the search waits for it.
    const before = new Set(asked);
    askServices();
    const started = api.contacts.filter($("contact-search").value, 0, 0, !!force) === 0;
    if (!started) {
      asked.clear();
      for (const ident of before) asked.add(ident);
      search.running = asked.size > 0;
    } else if (search.running && !$("view-contacts").hidden) {
      // The list of an earlier text goes at once, during a copy as well.
      showSearching();
    }
    if (!force) return;
    stale = false;
    V5.later("contacts", redraw);
  }

  // The services a search asks; true when there is one to wait for.
  function askServices() {
    for (const service of items(api.optionsContactService)) {
      const state = read(service, "state", 0);
      const ident = read(service, "ident", "");
      if (ident && SEARCHED_STATES.includes(state)) asked.add(ident);
    }
    search.running = asked.size > 0;
    return search.running;
  }

  // A service's answer ("search_completed") or stop for the search: true when it was one the
  // search waited for.
  function searchAnswered(service, event) {
    const ident = read(service, "ident", "");
    if (!ident || !asked.has(ident) || (event !== "search_completed" && !SEARCH_STOPS.has(event))) return false;
    asked.delete(ident);
    search.running = asked.size > 0;
    return true;
  }

  // fn once the page has drawn what it has now: a click shows the view first, and the work
  // after it waits for that.
  function afterPaint(fn) {
    requestAnimationFrame(() => setTimeout(fn, 0));
  }

  function cancelForm() { if (leaveForm(closeForm)) closeForm(); }

  function build() {
    const f = STRINGS.fields;
    const phoneFields = [];
    for (let i = 1; i <= PHONE_FIELDS; i++) phoneFields.push(field("ct-phone-" + i, f.phone(i)));
    const view = $("view-contacts");
    // The body scrolls above the bar, so the form's Save stays in sight however long the view.
    view.classList.add("with-bar");
    const body = el("div", { cls: "view-body" });
    view.append(body, el("div", { id: "contact-bar", cls: "save-bar", role: "group", label: STRINGS.bar, hidden: true },
      el("div", { id: "contact-form-message", role: "status", label: STRINGS.formMessage, cls: "message grow" }),
      button(STRINGS.save, saveForm, null, "primary"),
      button(STRINGS.cancel, cancelForm)));
    body.append(
      el("div", { cls: "toolbar" },
        el("input", { id: "contact-search", type: "search", label: STRINGS.search, placeholder: STRINGS.searchPlaceholder,
                      autocomplete: "off", oninput: () => filter(false) }),
        Object.assign(button(STRINGS.add, () => openForm(null), null, "primary"), { id: "contact-add" }),
        button(STRINGS.importCsv, chooseFile),
        el("span", { id: "contacts-count", role: "status", label: STRINGS.count })),
      el("div", { id: "contact-directories", role: "status", label: STRINGS.directories, cls: "message" }),
      el("div", { id: "contact-form", cls: "form", role: "form", label: STRINGS.formLabel, hidden: true },
        el("h2", { id: "contact-form-title", text: STRINGS.formNew }),
        el("div", { cls: "grid" }, field("ct-first", f.first), field("ct-last", f.last), field("ct-display", f.display),
           ...phoneFields, field("ct-mail", f.mail, { type: "email" }))),
      el("div", { id: "csv-import", cls: "import", role: "region", label: STRINGS.importRegion, hidden: true },
        el("div", { cls: "import-head" }, el("div", { id: "import-file", cls: "import-name", label: STRINGS.importFile }),
           el("div", { id: "import-folder", cls: "import-folder", label: STRINGS.importFolder })),
        el("div", { id: "import-columns", cls: "import-columns" }),
        el("div", { cls: "actions" }, el("button", { type: "button", id: "import-run", text: STRINGS.doImport, cls: "primary",
                                                    onclick: runImport }),
           el("button", { type: "button", id: "import-stop", text: STRINGS.stopCopy, hidden: true,
                          onclick: () => stopCopy(copying) }),
           button(STRINGS.closeImport, closeImport)),
        el("div", { id: "import-state", role: "status", label: STRINGS.importState, cls: "message" }),
        el("div", { id: "import-result", role: "list", label: STRINGS.result })),
      el("div", { id: "contacts-list", role: "list", label: STRINGS.list }));
    $("contact-form").addEventListener("keydown", (event) => {
      if (event.key === "Enter" && event.target.tagName === "INPUT") {
        event.preventDefault();
        saveForm();
      }
    });
    V5.escapeCancels([$("contact-form"), $("contact-bar")], cancelForm);
    changes = V5.unsaved($("contact-form"), $("contact-form-message"), STRINGS.unsaved);
    list = new V5.VirtualList($("contacts-list"), 40, makeRow, (row) => unpin(row.contact), refillRow);
    // First in the list and kept at its top: after the spacer it lay below every row's place,
    // out of sight in a long list ("Searching…" was in the tree, not on the screen).
    $("contacts-list").prepend(el("div", { id: "contacts-none", cls: "empty vlist-note", hidden: true }));
  }

  // True when the form holds no unsaved changes; else false, and then() once they are saved
  // or discarded (the form closed either way).
  function leaveForm(then) {
    return !formOpen || changes.leave(STRINGS, saveForm, closeForm, then);
  }

  // The form closed, the focus back on the control that opened it when the form had it.
  function closeForm() {
    const inIt = $("contact-form").contains(document.activeElement) || $("contact-bar").contains(document.activeElement);
    formOpen = false;
    changes.clear();
    $("contact-form").hidden = true;
    $("contact-bar").hidden = true;
    if (editing) unpin(editing);
    editing = null;
    letGo();
    if (inIt) V5.focusBack(formOpener, $("view-contacts"));
  }

  function openForm(contact) {
    if (!leaveForm(() => openForm(contact))) return;
    formOpener = V5.opener();
    letGo();
    if (editing) unpin(editing);
    editing = contact ? pin(contact) : null;
    formOpen = true;
    changes.clear();
    $("contact-form").hidden = false;
    $("contact-bar").hidden = false;
    say($("contact-form-message"), "");
    base.forget();
    fill();
    $("ct-first").focus();
  }

  // The numbers and the mail of contact as it holds them now.
  function numbersOf(contact) {
    const phones = read(contact, "phones", null);
    const out = { numbers: [], mail: [] };
    for (let i = 0, n = read(phones, "count", 0); i < n; i++) {
      const phone = withItem(phones, i, (p) => ({ type: read(p, "type", 0), number: read(p, "phone", "") }));
      if (phone) (phone.type === PHONE_TYPE_MAIL ? out.mail : out.numbers).push(phone.number);
    }
    return out;
  }

  // The form's fields as its contact is now (empty for a new one); a field the person edited
  // keeps what they made of it.
  function fill() {
    const contact = editing;
    V5.named($("contact-form-title"), contact ? STRINGS.formEdit : STRINGS.formNew, contact ? nameOf(contact) : "");
    base.take("ct-first", contact ? read(contact, "nameFirst", "") : "");
    base.take("ct-last", contact ? read(contact, "nameLast", "") : "");
    base.take("ct-display", contact ? read(contact, "nameDisplay", "") : "");
    const { numbers, mail } = contact ? numbersOf(contact) : { numbers: [], mail: [] };
    for (let i = 1; i <= PHONE_FIELDS; i++) base.take("ct-phone-" + i, numbers[i - 1] || "");
    base.take("ct-mail", mail[0] || "");
  }

  // A new phone of contact, pinned into keep (the form's held by default).
  function addPhone(contact, type, number, keep) {
    const phones = read(contact, "phones", null);
    const phone = phones ? made((done) => phones.addContactPhone(type, done)) : null;
    if (!phone) return false;
    (keep || held).push(phone);
    write(phone, "phone", number);
    // New numbers are watched and dialled through the default account.
    write(phone, "presenceAccountMappingType", MAPPING_DEFAULT);
    write(phone, "accountMappingType", MAPPING_DEFAULT);
    return true;
  }

  // The form's numbers onto contact: existing phones changed or removed, new ones added. A
  // number null in wanted was not edited and stays as it is; all: the phones past the form's
  // go (a new contact's).
  function applyPhones(contact, wanted, type, existing, all) {
    wanted.forEach((number, i) => {
      if (number === null) return;
      const phone = existing[i];
      if (phone && !number) phone.remove();
      else if (phone && number !== read(phone, "phone", "")) write(phone, "phone", number);
      else if (!phone && number) addPhone(contact, type, number);
    });
    if (all) for (let i = wanted.length; i < existing.length; i++) existing[i].remove();
  }

  function saveForm() {
    const first = $("ct-first").value.trim(), last = $("ct-last").value.trim(), display = $("ct-display").value.trim();
    const message = $("contact-form-message");
    if (!first && !last && !display) {
      say(message, STRINGS.needName, "failed");
      return false;
    }
    // A contact edited takes only what the person changed: the rest stays as another writer
    // (a client) left it meanwhile.
    const all = !editing;
    if (!editing) {
      const local = localService();
      editing = local ? made((done) => local.addContact(done)) : null;
      if (!editing) {
        say(message, STRINGS.noLocal, "failed");
        return false;
      }
    }
    const contact = editing;
    const edited = (id) => all || base.edited(id);
    if (edited("ct-first")) write(contact, "nameFirst", first);
    if (edited("ct-last")) write(contact, "nameLast", last);
    if (edited("ct-display")) write(contact, "nameDisplay", display);
    const numbers = [];
    for (let i = 1; i <= PHONE_FIELDS; i++) {
      numbers.push(edited("ct-phone-" + i) ? $("ct-phone-" + i).value.trim() : null);
    }
    const phones = phonesOf(contact);
    applyPhones(contact, numbers, PHONE_TYPE_PHONE, phones.filter((p) => read(p, "type", 0) !== PHONE_TYPE_MAIL), all);
    applyPhones(contact, [edited("ct-mail") ? $("ct-mail").value.trim() : null], PHONE_TYPE_MAIL,
                phones.filter((p) => read(p, "type", 0) === PHONE_TYPE_MAIL), all);
    if (contact.apply() !== 0) {
      say(message, STRINGS.notSaved, "failed");
      return false;
    }
    say(message, STRINGS.saved, "done");
    focusAfterSave = nameOf(contact);
    closeForm();
    filter(true);
    return true;
  }

  // CSV import: the file dialog first; its answer comes as "file-dialog-item".
  function chooseFile() {
    const flags = 1 | 256;  // open, the file must exist
    const result = api.showFileDialog(STRINGS.dialogTitle, "", "", "csv", flags);
    if (result === 11) $("contacts-count").textContent = STRINGS.dialogBusy;
  }

  // A first guess of a column's field from its name; the user can change it.
  function guessField(name) {
    const n = name.toLowerCase();
    if (/first|given/.test(n)) return 2;
    if (/last|sur|family/.test(n)) return 1;
    if (/middle/.test(n)) return 3;
    if (/display|^name$|full/.test(n)) return 4;
    if (/company|organi/.test(n)) return 5;
    if (/mail/.test(n)) return 11;
    if (/mobile|cell/.test(n)) return 13;
    if (/home/.test(n)) return 14;
    if (/phone|number|tel|sip/.test(n)) return 15;
    return 0;
  }

  function openImport(path) {
    closeImport();
    let made = null;
    api.createContactCSVImport(",", "\"", (code, imp) => { if (code === 0 && imp) made = imp; });
    $("csv-import").hidden = false;
    // Headed by the file's name; its folder beside it in smaller type, the whole path in the
    // tool tip.
    const cut = path.lastIndexOf("/");
    $("import-file").textContent = cut >= 0 ? path.slice(cut + 1) : path;
    $("import-folder").textContent = cut > 0 ? path.slice(0, cut) : cut === 0 ? "/" : "";
    $("import-file").title = path;
    $("import-folder").title = path;
    $("import-columns").replaceChildren();
    $("import-result").replaceChildren();
    refusals.length = 0;
    // Said with its colour each time: the line's colour of the import before stays otherwise.
    if (!made) {
      say($("import-state"), STRINGS.notCreated, "failed");
      return;
    }
    importer = made;
    importPath = path;
    // 6: read, with refused lines (listed after the import); 7: stopped at a limit, the lines
    // before it kept. Anything else: nothing could be read.
    const analyzed = made.analyzeFile(path);
    if (analyzed !== 0 && analyzed !== IMPORT_REFUSED_LINES && analyzed !== IMPORT_STOPPED) {
      say($("import-state"), STRINGS.notRead, "failed");
      return;
    }
    say($("import-state"), analyzed === IMPORT_STOPPED ? stopText(made) : "", "failed");
    const columns = read(made, "columnCount", 0);
    for (let i = 0; i < columns; i++) {
      const name = made.columnNameAt(i) || String(i + 1);
      const select = el("select", { id: "import-col-" + i, label: STRINGS.columnField(i + 1, name) });
      for (const [value, text] of STRINGS.fieldTypes) select.append(el("option", { value: String(value), text }));
      select.value = String(guessField(name));
      $("import-columns").append(el("label", { cls: "field" }, el("span", { text: name }), select));
    }
  }

  // Where and why the import stopped reading: its stop is its last refusal, kept however many
  // came before it.
  function stopLine(imp) {
    const count = read(imp, "refusedCount", 0);
    return count > 0 ? { line: imp.refusedLineAt(count - 1), why: imp.refusedReasonAt(count - 1) } : { line: 0, why: "" };
  }

  function stopText(imp) {
    const stop = stopLine(imp);
    return stop.line > 0 && stop.why ? STRINGS.stoppedAt(stop.line, stop.why) : STRINGS.stoppedAtLimit;
  }

  function resultRow(text, refused) {
    return el("div", { role: "listitem", cls: refused ? "refused" : "", text });
  }

  // What a refusal event of the import says: its line number and reason, wherever they come.
  function noteRefusal(args, event) {
    let line = null, why = "";
    for (const a of args) {
      if (typeof a === "number" && line === null && a > 0) line = a;
      else if (typeof a === "string" && a && !why) why = a;
      else if (a && typeof a === "object") {
        const text = V5.errorText(a) || read(a, "text", "");
        if (text && !why) why = text;
        const l = read(a, "line", null);
        if (typeof l === "number" && line === null) line = l;
      }
    }
    if (!why) why = event;
    refusals.push(line !== null ? STRINGS.refused(line, why) : STRINGS.refusedNoLine(why));
  }

  function runImport() {
    if (!importer || copying) return;
    const columns = read(importer, "columnCount", 0);
    for (let i = 0; i < columns; i++) importer.setColumnType(i, Number($("import-col-" + i).value));
    refusals.length = 0;
    const job = { importer, result: importer.processData(), imported: read(importer, "contacts", null), local: null,
                  at: 0, count: 0, copied: 0, drawn: 0 };
    copying = job;
    $("import-run").disabled = true;
    $("import-stop").hidden = false;
    waitBuilt(job);
  }

  // The phone builds the rows on a thread of its own and the list fills meanwhile: the count
  // so far is shown until the import is ready, then its contacts are copied.
  function waitBuilt(job) {
    if (copying !== job) return;
    if (read(job.importer, "state", SERVICE_READY) !== SERVICE_READY) {
      say($("import-state"), STRINGS.importing(read(job.imported, "count", 0)), "working");
      setTimeout(() => waitBuilt(job), 250);
      return;
    }
    job.local = localService();
    job.count = job.local ? read(job.imported, "count", 0) : 0;
    copySlice(job);
  }

  // One slice of the copy into the local store. Each copy is a save of its own, so a large
  // file copied in one go held the page for minutes; a slice stops after COPY_SLICE_MS and
  // the next one runs after whatever the person did meanwhile.
  function copySlice(job) {
    if (copying !== job) return;
    const start = performance.now();
    while (job.at < job.count) {
      const index = job.at++;
      if (withItem(job.imported, index, (contact) => copyOnce(contact, job.local))) job.copied++;
      if (performance.now() - start >= COPY_SLICE_MS) break;
    }
    if (job.at >= job.count) {
      endImport(job, false);
      return;
    }
    const now = performance.now();
    if (now - job.drawn >= COPY_DRAW_MS) {
      job.drawn = now;
      say($("import-state"), STRINGS.copying(job.at, job.count), "working");
      if (!$("view-contacts").hidden) redraw();
    }
    setTimeout(() => copySlice(job), 0);
  }

  // An imported contact into the local store unless an earlier run of this import copied it.
  function copyOnce(contact, local) {
    const ident = read(contact, "ident", "");
    if (ident && copiedIdents.has(ident)) return false;
    if (!copyContact(contact, local)) return false;
    if (ident) copiedIdents.add(ident);
    return true;
  }

  // Every contact copied so far stays in the local store; "Import contacts" copies the rest.
  function stopCopy(job) {
    if (job && copying === job) endImport(job, true);
  }

  function endImport(job, stopped) {
    copying = null;
    $("import-run").disabled = false;
    $("import-stop").hidden = true;
    const running = job.importer;
    // The import keeps its refusals: read them there, so none is missed or counted twice by
    // the events of the two readings (analysis and import).
    const kept = read(running, "refusedCount", null);
    if (typeof kept === "number") {
      refusals.length = 0;
      // Only the kept ones are asked for: past them every ask answers nothing, and 300,000
      // refused lines were 600,000 requests.
      const note = (i) => {
        const line = running.refusedLineAt(i);
        const why = running.refusedReasonAt(i);
        if (line > 0 || why) refusals.push(line > 0 ? STRINGS.refused(line, why) : STRINGS.refusedNoLine(why));
      };
      for (let i = 0; i < Math.min(kept, KEPT_REFUSALS); i++) note(i);
      if (kept > KEPT_REFUSALS) note(kept - 1);
    }
    const refusedCount = typeof kept === "number" ? kept : refusals.length;
    // Counted over every run of this import: a run after a stop adds to the first.
    const copied = copiedIdents.size || job.copied;
    const rows = refusals.map((t) => resultRow(t, true));
    const result = job.result;
    rows.push(resultRow(result === IMPORT_STOPPED ? STRINGS.summaryStopped(copied, refusedCount, stopLine(running).line)
                                                  : STRINGS.summary(copied, refusedCount), false));
    $("import-result").replaceChildren(...rows);
    const failed = result !== 0 && result !== IMPORT_REFUSED_LINES;
    // A stop the person chose is an outcome, not a failure.
    if (stopped) say($("import-state"), STRINGS.copyStopped(copied, job.count), "info");
    else say($("import-state"), result === IMPORT_STOPPED ? stopText(running) : failed ? STRINGS.importError(result) : "", "failed");
    filter(true);
  }

  // An imported contact into the local store: its own copy when the phone can make one,
  // else a new local contact with its names and numbers. What it pins is its own: the
  // contact form may be open meanwhile.
  function copyContact(contact, local) {
    let code = 3;
    try {
      code = contact.copy(local);
    } catch (e) {
      code = 3;
    }
    if (code === 0) return true;
    const copy = made((done) => local.addContact(done));
    if (!copy) return false;
    const mine = [copy];
    for (const name of ["nameFirst", "nameLast", "nameMiddle", "nameDisplay", "company"]) {
      const value = read(contact, name, "");
      if (value) write(copy, name, value);
    }
    const phones = read(contact, "phones", null);
    for (let i = 0, n = read(phones, "count", 0); i < n; i++) {
      const phone = itemAt(phones, i, true);
      if (!phone) continue;
      mine.push(phone);
      const number = read(phone, "phone", "");
      if (number) addPhone(copy, read(phone, "type", PHONE_TYPE_PHONE), number, mine);
    }
    const stored = copy.apply() === 0;
    for (const object of mine) unpin(object);
    return stored;
  }

  function closeImport() {
    stopCopy(copying);
    if (importer) {
      try {
        importer.release();
      } catch (e) { /* gone already */ }
    }
    importer = null;
    importPath = "";
    copiedIdents.clear();
    $("csv-import").hidden = true;
  }

  function isImporter(object) {
    return importer && object && typeof object === "object" && read(object, "ident", 1) === read(importer, "ident", 2);
  }

  V5.contacts = {
    // The contact a number belongs to among the listed ones, or null.
    nameOf,
    presenceText,
    chatWith,
  };

  V5.addView("contacts", {
    init() {
      build();
      V5.on("contact", (contact, phone, event) => {
        if (event === "incoming_message" || event === "outgoing_message" || event === "started_typing" ||
            event === "stopped_typing") return;
        // The edited contact changed by another writer: the fields the person left follow it.
        if ((event === "saved" || event === "updated") && formOpen && editing &&
            read(contact, "ident", 1) === read(editing, "ident", 2)) {
          V5.later("contact-form", () => { if (formOpen && editing) fill(); });
        }
        // The edited contact deleted by another writer: the form says so, and its Save makes
        // the contact anew from what it shows (it closed the form, and saved nothing, without
        // a word).
        if (event === "removed" && formOpen && editing && read(contact, "ident", 1) === read(editing, "ident", 2)) {
          const gone = editing;
          V5.later("contact-gone", () => {
            if (!formOpen || editing !== gone) return;
            unpin(editing);
            editing = null;
            base.forget();
            say($("contact-form-message"), STRINGS.gone, "failed");
          });
        }
        if ($("view-contacts").hidden) {
          if (!PRESENCE_EVENTS.has(event)) stale = true;
          return;
        }
        // A copy into the local store draws the list itself, now and then: a redraw after
        // every copied contact's event would slow the copy down.
        if (copying) return;
        V5.later("contacts", redraw);
      });
      V5.on("contact-service", function (service, event) {
        if (isImporter(service) && event !== "search_completed" && event !== "search_started" && event !== "updated") {
          noteRefusal(Array.prototype.slice.call(arguments, 2), event);
          return;
        }
        // A search's answer holds only contacts the filter admits; it is drawn when it comes,
        // during a copy too (which else drew the list of an earlier text until its next draw).
        const answered = searchAnswered(service, event);
        if ($("view-contacts").hidden) {
          if (event !== "search_completed" && event !== "search_started") stale = true;
        } else if (!copying || answered) {
          V5.later("contacts", redraw);
        }
      });
      V5.on("file-dialog-item", (event, path) => {
        if (event === "selected" && path) {
          V5.show("contacts");
          openImport(String(path).split(";")[0]);
        }
      });
    },
    // Drawn at once from what the list holds, which its sources keep up to date while the
    // view is hidden: a search of the whole store at every show read every contact again and
    // handed all of them to this thread, for a list that had not changed. That search runs
    // only when the list may be stale, after the view is on the screen, and not during a copy
    // (its end filters anew).
    show() {
      V5.later("contacts", redraw);
      if (stale) afterPaint(() => { if (stale && !copying && !$("view-contacts").hidden) filter(true); });
      $("contact-search").focus();
    },
    leaving: (go) => leaveForm(go),
    unsaved: () => formOpen && changes.pending,
  });
})();
