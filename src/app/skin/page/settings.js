// The settings view: audio devices and their test, the codec order, the option groups people
// change (answering and forwarding, chat, video, network and STUN, ZRTP, the window) and the
// directory and phonebook services; "Save settings", in a bar that stays at the bottom of
// the view, applies them and writes the options, and a save that failed says why. Changes
// not saved yet are said in the bar, and leaving the view with them asks first.
"use strict";

(function () {
  const { api, $, el, button, field, choice, check, read, write, unpin, itemAt, withItem, items } = V5;

  const STRINGS = {
    audio: "Audio", microphone: "Microphone", speaker: "Speaker", ringing: "Ringing device", systemDefault: "System default",
    playTone: "Play test tone", recordBack: "Record and play back", stopTest: "Stop test", audioState: "Audio test state",
    playing: "Playing the test tone", recordingTest: "Recording 3 seconds…", playingBack: "Playing the recording back",
    stopped: "", testFailed: "The test could not start",
    codecs: "Codec order", codecList: "Codecs", enabled: (n) => n + " enabled", up: (n) => "Move " + n + " up",
    codecKeys: "Up and Down arrows move between the codecs, Left and Right between a codec's box and its buttons, Space ticks the box",
    down: (n) => "Move " + n + " down",
    calls: "Answering and forwarding", answerMode: "Answer automatically",
    answerModes: ["Never", "After a delay", "At once", "Forward after a delay", "Forward at once"],
    delay: "Delay in seconds", forwardTo: "Forward to",
    chat: "Chat", chatSound: "Sound for new messages", chatOpen: "Open chat on new message",
    video: "Video", camera: "Camera", noCamera: "No camera", size: "Video size", sizes: ["320x240", "640x480", "1280x720"],
    network: "Network and STUN", ipVersion: "IP version", ipVersions: ["Automatic", "IPv4", "IPv6"],
    stunMode: "STUN mode", stunModes: [["0", "Off"], ["1", "Default"], ["2", "Custom"]], stunServer: "STUN server",
    stunPort: "STUN port",
    zrtp: "ZRTP", zrtpDefault: "ZRTP on the default account",
    window: "Window", closeToTray: "Close to the tray", startWithSession: "Start with the session",
    services: "Directories and phonebooks", serviceList: "Contact services", addDirectory: "Add directory",
    addPhonebook: "Add phonebook", serviceName: "Service name", directoryHost: "Directory host",
    phonebookAddress: "Phonebook address", serviceUser: "Service user", servicePassword: "Service password",
    directoryRoot: "Directory root", saveService: "Save service", cancelService: "Cancel service",
    remove: (n) => "Remove " + n, removeText: "Remove",
    removeQuestion: (kind, n) => "Remove the " + kind + " " + n + "? Its settings go with it.",
    removeConfirm: (kind) => "Remove " + kind, keepService: (kind) => "Keep " + kind, service: "service",
    serviceMessage: "Service form message", serviceKinds: { 0: "local", 1: "directory", 3: "address book", 7: "phonebook" },
    serviceNotAdded: "The service was not added", servicesState: "Contact services state", serviceNeeded: "A name and an address are needed",
    save: "Save settings", settingsState: "Settings state", saved: "Saved", notSaved: (why) => "Not saved: " + why,
    startRefused: (why) => "Start with the session is refused: " + why,
    unknownReason: "the options file could not be written",
    saveBar: "Settings save bar", unsaved: "Unsaved changes",
    leaveQuestion: "The settings have unsaved changes.", saveAndLeave: "Save and leave", discard: "Discard changes",
    stay: "Stay here",
  };

  let player = null;
  let serviceKind = null;  // "ldap" or "xml" while the service form is open
  let lastSaveError = "";
  let lastStartRefused = "";  // the text of the last refusal of the session's start shown
  let changes = null;  // the settings' unsaved changes
  const base = V5.baseline();  // what each field showed as read: a save writes only the edited ones
  let serviceOpener = null;    // the control the service form was opened from
  const heldCodecs = new Map();  // editor host -> the codecs it pinned

  // The codec rows of list (an account's or the phone's codecs) into host, in their order;
  // prefix starts every row's names when two lists could be on show. A tick or a move is the
  // form's change, like its other fields: it stays in the rows until the form's save writes it
  // (codecApply), and a discard or a cancel drops it (codecForget). Written at once,
  // a discarded change stayed in the running options, and the next save by anyone wrote it.
  // The person's changes are kept as they were made, a tick as that codec's and a move as
  // "this codec above (or below) the one it passed", and laid over the codecs as read: read
  // again after another writer (a JSON-RPC client) changed them, the rows show that writer's
  // ticks and order with the person's moves made again on them in turn (a codec already on the
  // side of the one it passed stays where it is) and the person's ticks, and the save writes
  // what the rows show. Kept as a whole list, the person's ticked a codec the writer had
  // unticked again, and put back an order the writer had changed. A tick the writer's now
  // matches is no longer a change, and changes that all match leave nothing to save.
  // Read again with nothing changed (another writer saved other options), the rows stay as
  // they are, the focus among them too.
  const codecEdits = new Map();  // editor host -> { prefix, asRead, ticks, moves, shown } (see laidOver)
  const codecKey = (rows) => rows.map((c) => c.id + ":" + c.name + ":" + c.selected).join("\n");
  const orderKey = (rows) => rows.map((c) => c.id).join(",");

  // The rows as read (state.asRead, by priority) with the person's moves (state.moves, in the
  // order made: { id, past, up }) made again in turn and their ticks (state.ticks: id -> ticked)
  // over them.
  function laidOver(state) {
    const ticked = (c) => (state.ticks.has(c.id) ? { selected: state.ticks.get(c.id) } : {});
    const rows = state.asRead.map((c) => Object.assign({}, c, ticked(c)));
    for (const { id, past, up } of state.moves) {
      const from = rows.findIndex((c) => c.id === id), other = rows.findIndex((c) => c.id === past);
      if (from < 0 || other < 0 || (up ? from < other : from > other)) continue;
      // Taken out above it, the one it passed keeps its index; below it, it moves up by one:
      // either way the codec goes in at that index, beside it on the side it was moved to.
      rows.splice(other, 0, rows.splice(from, 1)[0]);
    }
    return rows;
  }

  // The codecs of state as they are now, read off the objects held: a writer that tells no
  // one (a client that sets a codec and saves nothing) changed them too.
  function readAgain(state) {
    state.asRead = state.asRead.map((c) => Object.assign({}, c, { priority: read(c.codec, "priority", c.priority),
                                                                 selected: !!read(c.codec, "selected", c.selected) }))
      .sort((a, b) => a.priority - b.priority);
    settle(state);
  }

  // The rows shown made anew from what was read and the person's changes; a tick that matches
  // what was read is dropped, and once every change matches, the moves too.
  function settle(state) {
    for (const c of state.asRead) {
      if (state.ticks.has(c.id) && state.ticks.get(c.id) === c.selected) state.ticks.delete(c.id);
    }
    state.shown = laidOver(state);
    if (!state.ticks.size && orderKey(state.shown) === orderKey(state.asRead)) state.moves = [];
  }

  function codecEditor(host, list, prefix) {
    // Let go before they are held again: a read hands out the same objects, and let go after,
    // the rows' codecs were let go (a save wrote onto nothing).
    for (const codec of heldCodecs.get(host) || []) unpin(codec);
    heldCodecs.delete(host);
    const all = [];
    for (let i = 0, n = list ? read(list, "count", 0) : 0; i < n; i++) {
      const codec = itemAt(list, i, true);
      if (codec) all.push(codec);
    }
    if (!list) {
      codecEdits.delete(host);
      host.dataset.codecs = "";
      host.replaceChildren();
      return;
    }
    heldCodecs.set(host, all);
    const asRead = all.map((codec) => ({ codec, id: read(codec, "id", -1), name: read(codec, "name", "?"),
                                        priority: read(codec, "priority", 0), selected: !!read(codec, "selected", false) }))
      .sort((a, b) => a.priority - b.priority);
    const before = codecEdits.get(host);
    // The person's changes go on over what is read now, unless the form is another's now.
    const kept = !!before && before.prefix === (prefix || "");
    // One state a host: the rows drawn act on whatever it holds now.
    const state = before || {};
    Object.assign(state, { prefix: prefix || "", asRead, ticks: kept ? before.ticks : new Map(),
                           moves: kept ? before.moves : [] });
    settle(state);
    codecEdits.set(host, state);
    const key = state.prefix + "\n" + codecKey(state.shown);
    // The rows drawn stay when they show the same, unless they were drawn for another state (a
    // form opened anew): theirs would take the person's changes.
    if (before && host.dataset.codecs === key && host.childElementCount) return;
    host.dataset.codecs = key;
    drawCodecs(host, state);
  }

  function drawCodecs(host, state) {
    host.replaceChildren();
    const changed = () => {
      settle(state);
      host.dataset.codecs = state.prefix + "\n" + codecKey(state.shown);
      host.dispatchEvent(new Event("change", { bubbles: true }));  // an unsaved change of its form
    };
    const move = (id, by) => {
      const codecs = state.shown;
      const index = codecs.findIndex((c) => c.id === id), other = index + by;
      if (index < 0 || other < 0 || other >= codecs.length) return;
      state.moves.push({ id, past: codecs[other].id, up: by < 0 });
      changed();
      drawCodecs(host, state);
      const again = [...host.children].find((row) => row.dataset.codecId === String(id));
      const button = again && again.querySelector("." + (by < 0 ? "up" : "down"));
      if (button) button.focus();
    };
    for (const c of state.shown) {
      const id = c.id, label = state.prefix + c.name;
      const box = el("input", { type: "checkbox", label: STRINGS.enabled(label), checked: c.selected });
      box.addEventListener("change", () => {
        state.ticks.set(id, box.checked);
        changed();
      });
      host.append(el("div", { cls: "codec-row", role: "listitem", "data-codec": c.name, "data-codec-id": String(id) },
        box, el("span", { cls: "grow", text: c.name }),
        button("\u2191", () => move(id, -1), STRINGS.up(label), "up"),
        button("\u2193", () => move(id, 1), STRINGS.down(label), "down")));
    }
    V5.roving(host, 3, STRINGS.codecKeys);
  }

  // Whether the rows of host show other than the codecs as read: a change of the person's.
  function codecEdited(host) {
    const state = codecEdits.get(host);
    return !!state && codecKey(state.shown) !== codecKey(state.asRead);
  }

  // The codecs of host as the person ordered and ticked them: [{ id, selected }], first first.
  function codecChoices(host) {
    const state = codecEdits.get(host);
    return state ? state.shown.map((c) => ({ id: c.id, selected: c.selected })) : [];
  }

  // The person's changes of host dropped: the next read shows the codecs as they are.
  function codecForget(host) { codecEdits.delete(host); }

  // The person's changes of host laid over its codecs as they are now and written: the order
  // only when it differs from theirs, a tick only where it differs from the codec's, the codecs
  // ticked first and the others unticked after, since an account keeps its last codec.
  function codecApply(host) {
    const state = codecEdits.get(host);
    if (!state) return;
    readAgain(state);
    if (orderKey(state.shown) !== orderKey(state.asRead)) state.shown.forEach((c, i) => write(c.codec, "priority", i));
    const asRead = new Map(state.asRead.map((c) => [c.id, c.selected]));
    for (const on of [true, false]) {
      for (const c of state.shown) if (c.selected === on && asRead.get(c.id) !== on) write(c.codec, "selected", on);
    }
  }
  V5.codecEditor = codecEditor;
  V5.codecEdited = codecEdited;
  V5.codecChoices = codecChoices;
  V5.codecApply = codecApply;
  V5.codecForget = codecForget;

  function group(title, ...children) {
    return el("div", { cls: "settings-group", role: "group", label: title }, el("h3", { text: title }), ...children);
  }

  function build() {
    const view = $("view-settings");
    const body = el("div", { cls: "view-body" });
    view.append(body, el("div", { cls: "save-bar", role: "group", label: STRINGS.saveBar },
      el("span", { id: "settings-state", role: "status", label: STRINGS.settingsState, cls: "grow" }),
      button(STRINGS.save, save, null, "primary")));
    body.append(
      group(STRINGS.audio,
        el("div", { cls: "grid" }, choice("set-mic", STRINGS.microphone, []), choice("set-speaker", STRINGS.speaker, []),
           choice("set-ringing", STRINGS.ringing, [])),
        el("div", { cls: "actions" }, button(STRINGS.playTone, playTone), button(STRINGS.recordBack, recordBack),
           button(STRINGS.stopTest, stopTest),
           el("span", { id: "audio-state", role: "status", label: STRINGS.audioState }))),
      group(STRINGS.codecs, el("div", { id: "set-codecs", cls: "codecs", role: "list", label: STRINGS.codecList })),
      group(STRINGS.calls, el("div", { cls: "grid" },
        choice("set-answer", STRINGS.answerMode, STRINGS.answerModes.map((t, i) => [String(i), t])),
        field("set-delay", STRINGS.delay, { type: "number", min: "0", max: "2147483647" }),
        field("set-forward", STRINGS.forwardTo))),
      group(STRINGS.chat, el("div", { cls: "checks" }, check("set-chat-sound", STRINGS.chatSound),
                             check("set-chat-open", STRINGS.chatOpen))),
      group(STRINGS.video, el("div", { cls: "grid" }, choice("set-camera", STRINGS.camera, []),
        choice("set-size", STRINGS.size, STRINGS.sizes.map((s) => [s, s])))),
      group(STRINGS.network, el("div", { cls: "grid" },
        choice("set-ip", STRINGS.ipVersion, STRINGS.ipVersions.map((t, i) => [String(i), t])),
        choice("set-stun-mode", STRINGS.stunMode, STRINGS.stunModes), field("set-stun-host", STRINGS.stunServer),
        field("set-stun-port", STRINGS.stunPort, { type: "number", min: "1", max: "65535" }))),
      group(STRINGS.zrtp, el("div", { cls: "checks" }, check("set-zrtp", STRINGS.zrtpDefault))),
      group(STRINGS.window, el("div", { cls: "checks" }, check("set-tray", STRINGS.closeToTray),
                               check("set-start", STRINGS.startWithSession))),
      group(STRINGS.services,
        el("div", { id: "set-services", role: "list", label: STRINGS.serviceList }),
        el("div", { id: "services-state", role: "status", label: STRINGS.servicesState, cls: "message" }),
        el("div", { id: "service-actions", cls: "actions" }, button(STRINGS.addDirectory, () => openService("ldap")),
           button(STRINGS.addPhonebook, () => openService("xml"))),
        el("div", { id: "service-form", hidden: true },
          el("div", { cls: "grid" }, field("svc-name", STRINGS.serviceName), field("svc-host", STRINGS.directoryHost),
             field("svc-user", STRINGS.serviceUser), field("svc-password", STRINGS.servicePassword, { type: "password" }),
             field("svc-root", STRINGS.directoryRoot)),
          el("div", { cls: "actions" }, button(STRINGS.saveService, saveService, null, "primary"),
             button(STRINGS.cancelService, closeService)),
          el("div", { id: "service-message", role: "status", label: STRINGS.serviceMessage, cls: "message" }))));
  }

  function submitOnReturn(host, action) {
    host.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && event.target.tagName === "INPUT" && event.target.type !== "checkbox") {
        event.preventDefault();
        action();
      }
    });
  }

  function fillDevices() {
    const audio = api.optionsAudio;
    const list = read(audio, "devices", null);
    const devices = [];
    for (let i = 0, n = read(list, "count", 0); i < n; i++) {
      const d = withItem(list, i, (item) => ({ name: read(item, "name", ""), type: read(item, "type", -1) }));
      if (d) devices.push(d);
    }
    const fill = (id, types, current) => {
      const select = $(id);
      const mine = base.edited(id) ? select.value : null;
      select.replaceChildren(el("option", { value: "", text: STRINGS.systemDefault }));
      for (const d of devices) if (types.includes(d.type)) select.append(el("option", { value: d.name, text: d.name }));
      if (mine !== null) select.value = mine;
      takeChoice(id, current || "");
    };
    fill("set-mic", [0, 2], read(audio, "useDefaultInputDevice", false) ? "" : read(audio, "inputDevice", ""));
    fill("set-speaker", [1, 2], read(audio, "useDefaultOutputDevice", false) ? "" : read(audio, "outputDevice", ""));
    fill("set-ringing", [1, 2], read(audio, "useDefaultRingingDevice", false) ? "" : read(audio, "ringingDevice", ""));
  }

  // The select id on value, the first of its choices when it has none of that value.
  function takeChoice(id, value) {
    const select = $(id);
    const known = [...select.options].some((option) => option.value === value);
    base.take(id, known ? value : select.options.length ? select.options[0].value : "");
  }

  function fillCameras() {
    const video = api.optionsVideo;
    const select = $("set-camera");
    const list = read(video, "devices", null);
    const cameras = [];
    for (let i = 0, n = read(list, "count", 0); i < n; i++) {
      const name = withItem(list, i, (item) => read(item, "name", ""));
      if (name) cameras.push(name);
    }
    const mine = base.edited("set-camera") ? select.value : null;
    select.replaceChildren();
    if (!cameras.length) select.append(el("option", { value: "", text: STRINGS.noCamera }));
    for (const name of cameras) select.append(el("option", { value: name, text: name }));
    if (mine !== null) select.value = mine;
    takeChoice("set-camera", read(video, "cameraDevice", ""));
    const size = read(video, "captureWidth", 640) + "x" + read(video, "captureHeight", 480);
    if (STRINGS.sizes.includes(size)) base.take("set-size", size);
  }

  // The address book reads the system's own, which only macOS keeps: elsewhere it is always
  // empty, and listing it would offer a service that can hold nothing.
  const ADDRESS_BOOK = 3;
  function heldHere(service) {
    return read(service, "type", -1) !== ADDRESS_BOOK || /mac/i.test(read(api, "operatingSystemName", ""));
  }

  // Drawn again only when what it lists changed, so that a focused "Remove" stays.
  function fillServices() {
    const host = $("set-services");
    const services = items(api.optionsContactService).filter(heldHere);
    const key = services.map((service) => read(service, "ident", "") + " " + read(service, "name", "?") + " " +
                             read(service, "type", -1) + " " + read(service, "canRemoveService", false)).join("\n");
    if (host.dataset.services === key) return;
    host.dataset.services = key;
    host.replaceChildren();
    for (const service of services) {
      const name = read(service, "name", "?");
      const kind = STRINGS.serviceKinds[read(service, "type", -1)] || "";
      const text = name + (kind ? " (" + kind + ")" : "");
      host.append(el("div", { role: "listitem", cls: "codec-row", title: text }, el("span", { cls: "grow", dir: "auto", text }),
        read(service, "canRemoveService", false)
          ? button(STRINGS.removeText, () => askRemove(service, name, kind || STRINGS.service), STRINGS.remove(name), "danger")
          : null));
    }
  }

  // A service goes with its settings: asked first, the answer that keeps it in the focus.
  function askRemove(service, name, kind) {
    V5.ask(STRINGS.removeQuestion(kind, name), [["remove", STRINGS.removeConfirm(kind), "danger"],
                                                ["keep", STRINGS.keepService(kind)]], (answer) => {
      if (answer !== "remove") return;
      try {
        api.optionsContactService.removeContactService(service);
      } catch (e) { /* a client removed it meanwhile */ }
      fillServices();
      saveServices();
      // Its row went with the focus: the list's work goes on at its first action.
      if (!document.activeElement || document.activeElement === document.body) V5.focusFirst($("service-actions"));
    });
  }

  // A service added or removed is written at once, apart from the settings the bar saves: the
  // list shows it done, and a start after a crash or a quit should find what it shows.
  function saveServices() {
    const why = V5.saveOptions();
    V5.say($("services-state"), why ? STRINGS.notSaved(why) : "", "failed");
  }

  // The fields as the options are now; a field the person edited keeps what they made of it.
  function load() {
    fillDevices();
    codecEditor($("set-codecs"), api.optionsCodecsGlobal, "");
    const fwd = api.optionsForwardingAndAutoAnswer;
    const mode = read(fwd, "enable", false) ? read(fwd, "mode", 0) : 0;
    base.take("set-answer", String(mode));
    base.take("set-delay", String(mode >= 3 ? read(fwd, "forwardSeconds", 0) : read(fwd, "autoAnswerSeconds", 0)));
    base.take("set-forward", read(fwd, "forwardExtension", ""));
    base.take("set-chat-sound", !!read(api.optionsChat, "playSound", false));
    base.take("set-chat-open", !!read(api.optionsChat, "newMessageAutoPopup", false));
    fillCameras();
    base.take("set-ip", String(read(api.optionsNetwork, "IPVersionPreference", 0)));
    const stun = api.optionsSTUN;
    base.take("set-stun-mode", String(read(stun, "STUNMode", 0)));
    base.take("set-stun-host", read(stun, "host", ""));
    base.take("set-stun-port", String(read(stun, "port", 3478) || ""));
    const account = V5.accounts.defaultAccount();
    const zrtp = account ? read(account, "optionsZRTP", null) : null;
    base.take("set-zrtp", !!(zrtp && read(zrtp, "enable", false)));
    $("set-zrtp").disabled = !zrtp;
    const general = api.optionsGeneral;
    base.take("set-tray", !!(read(general, "minimizeOnClose", false) && read(general, "minimizeToTray", false)));
    base.take("set-start", !!read(general, "startWithOS", false));
    fillServices();
  }

  // What the person edited onto the options as they are now, then applied and written: the
  // rest stays as whoever wrote it last left it.
  function save() {
    // A number past its field's range is refused before anything is written, naming it.
    const refused = base.refusedNumber(false);
    if (refused) {
      V5.say($("settings-state"), STRINGS.notSaved(refused), "failed");
      return false;
    }
    const edited = base.edited;
    const audio = api.optionsAudio;
    const device = (id, useDefault, name) => {
      if (!edited(id)) return;
      const value = $(id).value;
      write(audio, useDefault, !value);
      if (value) write(audio, name, value);
    };
    device("set-mic", "useDefaultInputDevice", "inputDevice");
    device("set-speaker", "useDefaultOutputDevice", "outputDevice");
    device("set-ringing", "useDefaultRingingDevice", "ringingDevice");
    const fwd = api.optionsForwardingAndAutoAnswer;
    const mode = Number($("set-answer").value);
    const delay = parseInt($("set-delay").value, 10) || 0;
    if (edited("set-answer")) {
      write(fwd, "enable", mode !== 0);
      write(fwd, "mode", mode);
    }
    // The delay shown is the mode's: a new mode takes it as well.
    if (edited("set-answer") || edited("set-delay")) {
      if (mode === 1) write(fwd, "autoAnswerSeconds", delay);
      if (mode === 3) write(fwd, "forwardSeconds", delay);
    }
    if (edited("set-forward")) write(fwd, "forwardExtension", $("set-forward").value.trim());
    if (edited("set-chat-sound")) write(api.optionsChat, "playSound", $("set-chat-sound").checked);
    if (edited("set-chat-open")) write(api.optionsChat, "newMessageAutoPopup", $("set-chat-open").checked);
    const video = api.optionsVideo;
    if (edited("set-camera") && $("set-camera").value) write(video, "cameraDevice", $("set-camera").value);
    const [w, h] = $("set-size").value.split("x").map(Number);
    if (edited("set-size") && w && h) {
      write(video, "captureWidth", w);
      write(video, "captureHeight", h);
    }
    if (edited("set-ip")) write(api.optionsNetwork, "IPVersionPreference", Number($("set-ip").value));
    const stun = api.optionsSTUN;
    if (edited("set-stun-mode")) write(stun, "STUNMode", Number($("set-stun-mode").value));
    if (edited("set-stun-host")) write(stun, "host", $("set-stun-host").value.trim());
    const port = parseInt($("set-stun-port").value, 10);
    if (edited("set-stun-port") && port > 0) write(stun, "port", port);
    const account = V5.accounts.defaultAccount();
    const zrtp = account ? read(account, "optionsZRTP", null) : null;
    if (zrtp && edited("set-zrtp") && read(zrtp, "enable", false) !== $("set-zrtp").checked) {
      write(zrtp, "enable", $("set-zrtp").checked);
      account.apply();
    }
    const general = api.optionsGeneral;
    if (edited("set-tray")) {
      write(general, "minimizeOnClose", $("set-tray").checked);
      write(general, "minimizeToTray", $("set-tray").checked);
    }
    // The phone refuses the session's start where the entry would be open to others, and says why.
    let startRefused = "";
    if (edited("set-start")) {
      try {
        general.startWithOS = $("set-start").checked;
      } catch (e) {
        startRefused = STRINGS.startRefused(String(e && e.message ? e.message : e));
        lastStartRefused = startRefused;
      }
    }
    if (codecEdited($("set-codecs"))) codecApply($("set-codecs"));
    api.applyOptions();
    lastSaveError = "";
    const result = api.saveOptions();
    if (result === 0) {
      changes.clear();
      base.forget();
      codecForget($("set-codecs"));
      load();
      V5.say($("settings-state"), startRefused || STRINGS.saved, startRefused ? "failed" : "done");
    } else {
      V5.say($("settings-state"), STRINGS.notSaved(lastSaveError || STRINGS.unknownReason), "failed");
    }
    return result === 0 && !startRefused;
  }

  // Leaving with unsaved changes asks: saved (and left when that worked), discarded, or stay.
  function leaving(go) {
    return changes.leave(STRINGS, save, () => {
      base.forget();
      codecForget($("set-codecs"));
      V5.say($("settings-state"), "");
    }, go);
  }

  function testPlayer() {
    if (player) return player;
    const players = api.audioPlayers;
    players.addPlayer();
    const count = read(players, "count", 0);
    player = count ? itemAt(players, count - 1, true) : null;
    return player;
  }

  function playTone() {
    const p = testPlayer();
    const ok = p && p.playSound($("set-speaker").value, "") === 0;
    $("audio-state").textContent = ok ? STRINGS.playing : STRINGS.testFailed;
  }

  function recordBack() {
    const p = testPlayer();
    const ok = p && p.recordSound($("set-mic").value, 3000) === 0;
    $("audio-state").textContent = ok ? STRINGS.recordingTest : STRINGS.testFailed;
  }

  function stopTest() {
    if (player) player.stop();
    $("audio-state").textContent = STRINGS.stopped;
  }

  function onPlayer(state, which) {
    if (!player || read(which, "id", -1) !== read(player, "id", -2)) return;
    if (state === "record_finished") {
      player.playRecording($("set-speaker").value);
      $("audio-state").textContent = STRINGS.playingBack;
    } else if (state === "sound_finished" || state === "stopped") {
      $("audio-state").textContent = STRINGS.stopped;
    }
  }

  function openService(kind) {
    if ($("service-form").hidden) serviceOpener = V5.opener();
    serviceKind = kind;
    $("service-form").hidden = false;
    $("service-message").textContent = "";
    const hostLabel = kind === "ldap" ? STRINGS.directoryHost : STRINGS.phonebookAddress;
    $("svc-host").setAttribute("aria-label", hostLabel);
    $("svc-host").previousSibling.textContent = hostLabel;
    $("svc-root").parentNode.hidden = kind !== "ldap";
    for (const id of ["svc-name", "svc-host", "svc-user", "svc-password", "svc-root"]) $(id).value = "";
    $("svc-name").focus();
  }

  function saveService() {
    const name = $("svc-name").value.trim(), host = $("svc-host").value.trim();
    if (!name || !host) {
      $("service-message").textContent = STRINGS.serviceNeeded;
      return;
    }
    const user = $("svc-user").value.trim(), password = $("svc-password").value;
    const services = api.optionsContactService;
    const result = serviceKind === "ldap"
      ? services.addContactServiceLDAP(name, host, user, password, $("svc-root").value.trim(), 100, user ? 1 : 0)
      : services.addContactServiceXML(name, host, user, password, user ? 1 : 0);
    if (result !== 0) {
      $("service-message").textContent = STRINGS.serviceNotAdded;
      return;
    }
    closeService();
    fillServices();
    saveServices();
  }

  // The service form closed, the focus back where it was opened.
  function closeService() {
    const inIt = $("service-form").contains(document.activeElement);
    $("service-form").hidden = true;
    if (inIt) V5.focusBack(serviceOpener, $("service-actions"));
  }

  V5.addView("settings", {
    init() {
      build();
      V5.escapeCancels([$("service-form")], closeService);
      changes = V5.unsaved($("view-settings"), $("settings-state"), STRINGS.unsaved, $("service-form"));
      submitOnReturn($("service-form"), saveService);
      V5.on("phone", (event, text) => {
        if (event === "options_save" && text) lastSaveError = String(text);
        if (event === "options_save" && text && V5.shown() === "settings") {
          V5.say($("settings-state"), STRINGS.notSaved(text), "failed");
        }
        // Written by anyone (a client, another view): the options on disk hold what a save here
        // that failed had set, and the fields follow what another writer saved.
        if (event === "options_save" && !text) {
          // A refused start with the session stays said: no save makes it written.
          const state = $("settings-state");
          if (!changes.pending && state.classList.contains("state-failed") && state.textContent !== lastStartRefused) {
            V5.say($("settings-state"), STRINGS.saved, "done");
          }
          if ($("services-state").textContent) V5.say($("services-state"), "");
        }
        if ((event === "options_save" || event === "options_load") && V5.shown() === "settings") {
          V5.later("settings", load);
        }
        if (typeof event === "string" && event.startsWith("audio_") && V5.shown() === "settings") fillDevices();
      });
      // The default account's ZRTP and the contact services another writer changed.
      V5.on("account", (account, event) => {
        if (["created", "removed", "updated"].includes(event) && V5.shown() === "settings") V5.later("settings", load);
      });
      V5.on("contact-service", (service, event) => {
        if ((event === "created" || event === "removed") && V5.shown() === "settings") V5.later("settings", load);
      });
      V5.on("audio-player", onPlayer);
    },
    // What the person edited stays; the rest shows the options as they are now.
    show() {
      load();
      V5.focusFirst($("view-settings"));
    },
    leaving,
    unsaved: () => changes.pending,
  });
})();
