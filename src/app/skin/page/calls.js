// The phone view: the number field and keypad, the calls with their state, timer and
// controls (mute, hold, transfers, merge, recording, video), the incoming call's banner and
// its notification, the reason of a call that failed or was refused, and the strip that keeps
// a call in sight from every other view.
"use strict";

(function () {
  const { api, $, el, button, read, unpin, made, items, errorText, formatSeconds } = V5;

  const STRINGS = {
    number: "Number",
    numberPlaceholder: "number or address",
    fromAccount: "Call from account",
    call: "Call",
    videoCall: "Video call",
    clear: "Clear number",
    key: (k) => "Key " + k,
    calls: "Calls",
    keypad: "Keypad",
    keypadKeys: "Arrow keys move between the keys; 0 to 9, * and # press them",
    dialMessage: "Dial message",
    noCalls: "No calls",
    callWith: (who) => "Call with " + who,
    peer: "Call peer",
    peerNumber: "Call number",
    state: "Call state",
    timer: "Call timer",
    states: ["unknown", "dialling", "ringing", "early media", "connected", "ended"],
    incomingRinging: "ringing for you",
    onHold: "on hold",
    remoteHold: "held by the other side",
    ended: "ended",
    muted: "muted",
    tones: "Tones sent",
    tonesText: (digits) => "tones sent: " + digits,
    tonesWaiting: (digits) => "tones waiting for the resume: " + digits,
    mute: "Mute", unmute: "Unmute", hold: "Hold", resume: "Resume", transfer: "Transfer",
    attended: "Attended transfer", merge: "Merge", record: "Record", stopRecord: "Stop recording",
    video: "Video", stopVideo: "Stop video", hangUp: "Hang up", answer: "Answer", answerVideo: "Answer with video",
    reject: "Reject", dismiss: "Dismiss",
    transferTo: "Transfer to", transferring: "transferring", transferred: "transferred",
    transferFailed: "transfer failed", sendTransfer: "Send transfer", cancelTransfer: "Cancel transfer",
    remoteVideo: "Remote video", selfView: "Self view",
    videoNote: "Video state",
    noCamera: "no camera here: the peer's picture only",
    ownVideoFailed: (why) => "your picture could not be sent (" + why + ")",
    noPeerVideo: "the peer sent no video",
    noVideoShown: "no video can be shown here",
    incomingRegion: "Incoming call",
    incomingText: "Incoming call text",
    incomingFrom: (who) => "Incoming call from " + who,
    notifyIncomingTitle: "Incoming call",
    notifyIncoming: (who) => who + " is calling",
    notifyMissedTitle: "Missed call",
    notifyMissed: (who) => "You missed a call from " + who,
    noAccount: "Add an account first",
    notMade: "The call could not be made",
    callFailed: (who, why) => "The call to " + who + " failed: " + why,
    inConference: "in conference",
    notHeld: (why) => "could not be held (" + why + ")",
    notResumed: (why) => "could not be resumed (" + why + ")",
    othersNote: "Other calls' state",
    otherNotHeld: (name, why) => name + " " + STRINGS.notHeld(why),
    conferenceWith: (names) => "Conference with " + names.join(" and "),
    hangUpAll: "Hang up all",
    conference: "Conference",
    recording: "recording",
    recordingBadge: "Recording",
    security: "Call security",
    zrtpFailed: (why) => "Not encrypted: ZRTP failed (" + why + ")",
    zrtpFailedUnknown: "no reason given",
    sas: (sas) => "Encrypted. Compare with the other side: " + sas,
    sasConfirmed: (sas) => "Encrypted, " + sas + " confirmed",
    sasRejected: (sas) => "Not trusted: " + sas + " rejected",
    confirmSas: "Confirm SAS",
    rejectSas: "Reject SAS",
    strip: "Call in progress",
    stripMore: (n) => "+" + n + (n === 1 ? " other call" : " other calls"),
    others: "Other calls",
    openPhone: "Open",
    openPhoneLabel: "Open the calls in Phone",
  };
  const KEYS = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"];
  const TONES = { "*": 10, "#": 11 };

  const answeredAt = new Map();  // call ident -> ms since 1970 of the answer
  const ended = [];              // { ident, who, reason } of calls that ended with a reason
  const reasons = new Map();     // call ident -> the reason its last error gave
  const zrtpFailures = new Map(); // call ident -> why its last ZRTP exchange failed
  const videos = new Map();      // call ident -> { remote, self, failed, remoteFailed } pictures and their failures
  const videoWanted = new Set(); // calls the user asked video of (a video call, "Video", answered with video)
  let dialledVideo = false;      // the call being placed is a video call
  const transferOpen = new Set();
  const transfers = new Map();   // call ident -> how its transfer goes
  const transferFailures = new Set(); // calls whose last transfer failed, while they go on
  const holdFailures = new Map(); // call ident -> { resume, why } of its last hold or resume refused, while it goes on
  const tones = new Map();       // call ident -> the digits sent in it
  const waitingTones = new Map(); // call ident -> the digits typed while it is held, sent on its resume
  let members = new Set();       // idents of the calls in a conference, as last listed
  let conferenceOf = new Map();  // call ident -> the ident of its conference, as last listed
  let conferenceObjects = new Map(); // conference ident -> the conference, as last listed
  const rejected = new Set();    // incoming calls the user rejected (not missed)
  const established = new Set(); // calls that were ever connected
  const incoming = new Map();    // call ident -> who, for calls that rang here
  const popups = new Map();      // call ident -> the popup id of its ringing notification
  let nextPopup = 100;           // below: the page's other notifications (missed call, tray)
  let shownKey = null;
  let stripKey = null;
  let ticker = 0;
  let accountKey = null;

  // The call's contact by its name, else the peer's name or number.
  function who(call) { return contactName(call) || read(call, "name", "") || read(call, "phone", "") || "?"; }

  function contactName(call) {
    const contact = read(call, "contact", null);
    return contact && typeof contact === "object" ? read(contact, "name", "") : "";
  }

  // The number shown beside the name; none when the name is the number.
  function numberOf(call) {
    const number = read(call, "phone", "");
    return number && number !== who(call) ? number : "";
  }

  // The call's state, then what else holds for it: muted, its transfer, its conference.
  function callState(call) {
    const state = read(call, "state", 0);
    let text;
    if (read(call, "isHold", false)) {
      text = STRINGS.onHold;
    } else if (read(call, "isRemoteHold", false)) {
      text = STRINGS.remoteHold;
    } else if (state === 2 && read(call, "isIncoming", false)) {
      text = STRINGS.incomingRinging;
    } else {
      text = STRINGS.states[state] || String(state);
      const reason = reasons.get(read(call, "ident", ""));
      if (state === 5 && reason) text += " (" + reason + ")";
    }
    if (read(call, "isMutedInput", false)) text += ", " + STRINGS.muted;
    const transfer = transfers.get(read(call, "ident", ""));
    if (transfer) text += ", " + transfer;
    const refused = holdFailures.get(read(call, "ident", ""));
    if (refused) text += ", " + (refused.resume ? STRINGS.notResumed(refused.why) : STRINGS.notHeld(refused.why));
    if (members.has(read(call, "ident", ""))) text += ", " + STRINGS.inConference;
    return text;
  }

  // The phone's calls and the conferences' members: a merged call leaves the phone's list for
  // its conference's, and must stay in sight to be hung up.
  function liveCalls() {
    const calls = items(api.calls);
    members = new Set();
    conferenceOf = new Map();
    conferenceObjects = new Map();
    for (const conference of items(api.conferences)) {
      const ident = read(conference, "ident", "");
      conferenceObjects.set(ident, conference);
      for (const call of items(read(conference, "calls", null))) {
        members.add(read(call, "ident", ""));
        conferenceOf.set(read(call, "ident", ""), ident);
        calls.push(call);
      }
    }
    return calls;
  }

  // The call in front, which Escape and the strip act on: the one the person talks on or sets
  // up (connected and not held, then one being dialled or ringing out), the phone's active
  // call first among those. A held call is in front only when no other call is up: Escape
  // pressed to give up a new call hung up the one put on hold for it.
  function activeCall() {
    const calls = liveCalls();
    const active = read(api, "activeCall", null);
    const ident = active && typeof active === "object" ? read(active, "ident", "") : "";
    const first = (test) => calls.find((c) => test(c) && read(c, "ident", "") === ident) || calls.find(test) || null;
    const settingUp = (c) => !read(c, "isIncoming", false) && !read(c, "isEstablished", false) &&
                             read(c, "state", 0) > 0 && read(c, "state", 0) < 4;
    const front = first(talking) || first(settingUp);
    if (front) return front;
    const up = calls.filter((c) => read(c, "state", 0) > 0 && read(c, "state", 0) < 5);
    return up.length === 1 && read(up[0], "isEstablished", false) ? up[0] : null;
  }

  // The call the keys' tones go to: the call in front once it is connected.
  function toneCall() {
    const call = activeCall();
    return call && read(call, "isEstablished", false) ? call : null;
  }

  function timerText(call) {
    const ident = read(call, "ident", "");
    if (!read(call, "isEstablished", false)) return "";
    if (!answeredAt.has(ident)) answeredAt.set(ident, Date.now() - 1000 * read(call, "durationSeconds", 0));
    return formatSeconds((Date.now() - answeredAt.get(ident)) / 1000);
  }

  // One tick a second while a call is up; none while idle.
  function updateTicker(anyUp) {
    if (anyUp && !ticker) {
      ticker = setInterval(() => {
        for (const node of document.querySelectorAll("[data-timer]")) {
          const call = findCall(node.getAttribute("data-timer"));
          if (call) node.textContent = timerText(call);
        }
      }, 1000);
    } else if (!anyUp && ticker) {
      clearInterval(ticker);
      ticker = 0;
    }
  }

  function findCall(ident) { return liveCalls().find((c) => read(c, "ident", "") === ident) || null; }

  function callKey(call) {
    const ident = read(call, "ident", "");
    const v = videos.get(ident) || {};
    return [ident, who(call), numberOf(call), callState(call), read(call, "isMutedInput", false), read(call, "isRecording", false),
            read(call, "isVideoOutgoing", false), read(call, "isVideoIncoming", false), read(call, "isIncoming", false),
            read(call, "isEstablished", false), v.remote || "", v.self || "", transferOpen.has(ident), transferFailures.has(ident),
            videoNote(call), tones.get(ident) || "", waitingTones.get(ident) || "", conferenceOf.get(ident) || "",
            conferenceHeld(conferenceOf.get(ident)), securityKey(call)].join("|");
  }

  // What the call's tones line says: those sent, then those that wait for its resume.
  function tonesLine(sent, waiting) {
    return [sent ? STRINGS.tonesText(sent) : "", waiting ? STRINGS.tonesWaiting(waiting) : ""].filter(Boolean).join("; ");
  }

  function render() {
    const calls = liveCalls();
    // A call resumed has sent the tones that waited for it.
    for (const call of calls) {
      const ident = read(call, "ident", "");
      if (!waitingTones.has(ident) || read(call, "isHold", false)) continue;
      tones.set(ident, (tones.get(ident) || "") + waitingTones.get(ident));
      waitingTones.delete(ident);
    }
    updateTicker(calls.some((c) => read(c, "isEstablished", false)));
    renderBanner(calls);
    renderStrip(calls);
    // The call in front too: it is the card kept in sight, and the one that tells of the others.
    const front = activeCall();
    const key = calls.map(callKey).join("\n") + "#" + ended.map((e) => e.ident).join(",") + "#" +
                (front ? read(front, "ident", "") : "");
    if (key === shownKey) return;
    shownKey = key;
    const list = $("calls-list");
    const focused = document.activeElement && document.activeElement.id;
    const inList = list.contains(document.activeElement);
    list.replaceChildren();
    // The members of a conference in one card, where its first member stands.
    const cards = new Map();  // conference ident -> its card
    calls.forEach((call, index) => {
      const item = callItem(call, index, calls);
      const conference = conferenceOf.get(read(call, "ident", ""));
      if (!conference) {
        list.append(item);
        return;
      }
      if (!cards.has(conference)) {
        const inIt = calls.filter((c) => conferenceOf.get(read(c, "ident", "")) === conference);
        const hangUpAll = button(STRINGS.hangUpAll, () => inIt.forEach((c) => c.hangup()), null, "danger");
        hangUpAll.id = "conference-" + index + "-hangup";
        const card = el("div", { role: "group", cls: "conference", label: STRINGS.conferenceWith(inIt.map(who)) },
          el("div", { cls: "call-head" }, el("span", { cls: "call-peer", text: STRINGS.conference }), hangUpAll));
        cards.set(conference, card);
        list.append(card);
      }
      cards.get(conference).append(item);
    });
    ended.forEach((e, index) => list.append(endedItem(e, index)));
    if (!calls.length && !ended.length) list.append(el("div", { cls: "empty", text: STRINGS.noCalls }));
    if (focused && $(focused)) $(focused).focus();
    frontInSight();
    // A control that went with its call (its "Hang up") hands the focus to the number field,
    // where the next call starts: else the next Tab started from nothing.
    if (inList && !list.contains(document.activeElement) && V5.shown() === "phone") $("number").focus();
  }

  // The card of the call in front scrolled whole into the calls' own box (which scrolls when
  // more calls are listed than it shows): its state and "Hang up" stay in sight.
  function frontInSight() {
    const list = $("calls-list"), call = activeCall();
    const card = call && [...list.querySelectorAll("[data-call]")].find((node) => node.dataset.call === read(call, "ident", ""));
    if (!card || list.scrollHeight <= list.clientHeight) return;
    const r = card.getBoundingClientRect(), b = list.getBoundingClientRect();
    const top = b.top + list.clientTop, bottom = top + list.clientHeight;
    if (r.top < top) list.scrollTop -= top - r.top;
    else if (r.bottom > bottom) list.scrollTop += Math.min(r.bottom - bottom, r.top - top);
  }

  function callItem(call, index, calls) {
    const ident = read(call, "ident", "");
    const id = (name) => "call-" + index + "-" + name;
    const up = read(call, "isEstablished", false);
    const others = calls.filter((c) => read(c, "ident", "") !== ident);
    // What a merge could still join: the calls outside this call's conference.
    const conference = conferenceOf.get(ident);
    const mergeable = others.filter((c) => !conference || conferenceOf.get(read(c, "ident", "")) !== conference);
    const muted = read(call, "isMutedInput", false);
    const held = read(call, "isHold", false);
    // A conference held for a call answered beside it is resumed whole from each member's card.
    const heldConference = conferenceHeld(conference) ? conferenceObjects.get(conference) : null;
    const recording = read(call, "isRecording", false);
    const video = read(call, "isVideoOutgoing", false) || read(call, "isVideoIncoming", false);
    const controls = el("div", { cls: "call-controls" });
    const action = (name, text, fn, enabled) => {
      const b = button(text, fn);
      b.id = id(name);
      if (!enabled) b.disabled = true;
      controls.append(b);
    };
    action("mute", muted ? STRINGS.unmute : STRINGS.mute, () => (muted ? call.unmuteInput() : call.muteInput()), up);
    action("hold", held || heldConference ? STRINGS.resume : STRINGS.hold,
           () => (heldConference ? resumeConference(heldConference) : held ? call.unhold() : call.hold()), up);
    action("transfer", STRINGS.transfer, () => { transferOpen.add(ident); render(); focusLater("transfer-to-" + index); }, up);
    action("attended", STRINGS.attended, () => call.transferAttended(others[0]), up && others.length > 0);
    action("merge", STRINGS.merge, () => merge(call, mergeable), up && mergeable.length > 0);
    action("record", recording ? STRINGS.stopRecord : STRINGS.record, () => call.record(!recording), up);
    action("video", video ? STRINGS.stopVideo : STRINGS.video, () => {
      if (video) {
        videoWanted.delete(ident);
        if (videos.has(ident)) videos.get(ident).failed = "";
      } else {
        videoWanted.add(ident);
      }
      call.enableVideoOutgoing(!video);
      call.enableVideoIncoming(!video);
    }, up);
    action("hangup", STRINGS.hangUp, () => call.hangup(), true);
    controls.lastChild.classList.add("danger");
    const failed = (transferFailures.has(ident) ? " transfer-failed" : "") + (holdFailures.has(ident) ? " hold-failed" : "");
    const item = el("div", { role: "listitem", cls: "call" + (up ? " up" : "") + failed, label: STRINGS.callWith(who(call)),
                             "data-call": ident },
      el("div", { cls: "call-head" },
        el("span", { cls: "call-peer", label: STRINGS.peer, text: who(call), title: who(call), dir: "auto" }),
        numberOf(call) ? el("span", { cls: "call-number", label: STRINGS.peerNumber, text: numberOf(call), title: numberOf(call) })
                       : null,
        el("span", { cls: "call-state", role: "status", label: STRINGS.state, text: callState(call) }),
        el("span", { cls: "call-timer", role: "timer", label: STRINGS.timer, "data-timer": ident, text: timerText(call) }),
        recording ? el("span", { cls: "badge rec", role: "status", label: STRINGS.recordingBadge, text: STRINGS.recording })
                  : null,
        tones.has(ident) || waitingTones.has(ident)
          ? el("span", { cls: "call-tones", role: "status", label: STRINGS.tones,
                         text: tonesLine(tones.get(ident), waitingTones.get(ident)) }) : null),
      securityLine(call, index),
      controls);
    if (transferOpen.has(ident)) {
      const input = el("input", { id: "transfer-to-" + index, label: STRINGS.transferTo, placeholder: STRINGS.transferTo,
                                  autocomplete: "off" });
      // Sent or given up, the transfer's field goes and the focus is back on the call's
      // "Transfer", where it was opened.
      const close = () => {
        transferOpen.delete(ident);
        render();
        if ($(id("transfer"))) $(id("transfer")).focus();
      };
      const send = () => {
        const target = input.value.trim();
        if (!target) return;
        call.transferBlind(target);
        close();
      };
      input.addEventListener("keydown", (e) => {
        if (e.key === "Enter") send();
        if (e.key === "Escape") {
          // Escape here gives up the transfer; it does not hang the call up.
          e.stopPropagation();
          close();
        }
      });
      item.append(el("div", { cls: "transfer" }, input, button(STRINGS.sendTransfer, send, null, "primary"),
                     button(STRINGS.cancelTransfer, close)));
    }
    const note = videoNote(call);
    if (note) item.append(el("div", { cls: "call-note", role: "status", label: STRINGS.videoNote, text: note }));
    // The call in front says which call beside it could not be held: the person is on this one,
    // and that card may lie out of sight in the calls' box.
    const front = activeCall();
    const refusal = (c) => holdFailures.get(read(c, "ident", ""));
    const unheld = front && read(front, "ident", "") === ident
      ? others.filter((c) => refusal(c) && !refusal(c).resume && !read(c, "isHold", false)) : [];
    if (unheld.length) {
      item.append(el("div", { cls: "call-note failed", role: "status", label: STRINGS.othersNote,
                              text: unheld.map((c) => STRINGS.otherNotHeld(who(c), refusal(c).why)).join("; ") }));
    }
    const v = videos.get(ident);
    if (v && (v.remote || v.self)) {
      item.append(el("div", { cls: "video" },
        v.remote ? el("img", { src: v.remote, alt: STRINGS.remoteVideo, label: STRINGS.remoteVideo, cls: "remote" }) : null,
        v.self ? el("img", { src: v.self, alt: STRINGS.selfView, label: STRINGS.selfView, cls: "self" }) : null));
    }
    return item;
  }

  // The call's security as its ZRTP result and audio channel tell it (levels: 0 none or the
  // SAS rejected, 1 ZRTP not verified, 2 verified): why the exchange failed, or the SAS to
  // compare with the other side and its verdict.
  function security(call) {
    const ident = read(call, "ident", "");
    if (zrtpFailures.has(ident)) return { text: STRINGS.zrtpFailed(zrtpFailures.get(ident)) };
    const zrtp = read(call, "zrtp", null);
    const sas = zrtp && typeof zrtp === "object" ? read(zrtp, "SAS", "") : "";
    if (!sas) return null;
    const channel = read(call, "audioChannel", null);
    const level = channel && typeof channel === "object" ? read(channel, "securityLevel", 0) : 0;
    if (level === 2) return { text: STRINGS.sasConfirmed(sas) };
    if (level === 0) return { text: STRINGS.sasRejected(sas) };
    return { text: STRINGS.sas(sas), zrtp };
  }

  function securityKey(call) {
    const s = security(call);
    return s ? s.text + (s.zrtp ? "?" : "") : "";
  }

  function securityLine(call, index) {
    const s = security(call);
    if (!s) return null;
    const line = el("div", { cls: "call-security" },
      el("span", { role: "status", label: STRINGS.security, text: s.text }));
    if (s.zrtp) {
      const verdict = (confirmed) => { s.zrtp.confirmSAS(confirmed); render(); };
      const confirm = button(STRINGS.confirmSas, () => verdict(true), null, "primary");
      confirm.id = "call-" + index + "-confirm-sas";
      const reject = button(STRINGS.rejectSas, () => verdict(false));
      reject.id = "call-" + index + "-reject-sas";
      line.append(confirm, reject);
    }
    return line;
  }

  // Why the call shows less video than was asked for: our camera's failure, the peer's
  // missing picture once the call is up (its video channel agreed on no codec).
  function videoNote(call) {
    const ident = read(call, "ident", "");
    const v = videos.get(ident) || {};
    const notes = [];
    if (v.failed) notes.push(v.failed === "no_camera" ? STRINGS.noCamera : STRINGS.ownVideoFailed(v.message || v.failed));
    if (v.remoteFailed) notes.push(STRINGS.noVideoShown);
    else if (videoWanted.has(ident) && !v.remote && read(call, "isEstablished", false) &&
             !read(read(call, "videoChannel", null), "remoteCodecName", "")) notes.push(STRINGS.noPeerVideo);
    return notes.join("; ");
  }

  // A call that ended with something to say: a failure's reason, or a transfer's outcome,
  // under the name and number it had.
  function endedItem(e, index) {
    const text = e.done ? e.reason : STRINGS.ended + (e.reason ? " (" + e.reason + ")" : "");
    const dismiss = button(STRINGS.dismiss, () => { ended.splice(ended.indexOf(e), 1); render(); });
    dismiss.id = "ended-" + index + "-dismiss";
    return el("div", { role: "listitem", cls: "call ended" + (e.done ? " done" : ""), label: STRINGS.callWith(e.who) },
      el("div", { cls: "call-head" },
        el("span", { cls: "call-peer", label: STRINGS.peer, text: e.who, title: e.who, dir: "auto" }),
        e.number ? el("span", { cls: "call-number", label: STRINGS.peerNumber, text: e.number, title: e.number }) : null,
        el("span", { cls: "call-state", role: "status", label: STRINGS.state, text })),
      el("div", { cls: "call-controls" }, dismiss));
  }

  function focusLater(id) { setTimeout(() => { if ($(id)) $(id).focus(); }, 0); }

  // The call and the others in one conference: the one a call is in already, else a new one.
  // The call in talk joins first: a conference in talk is the phone's active one and holds the
  // call in talk, which, joining after a held call, got a hold and a resume at its peer.
  function merge(call, others) {
    let conference = null;
    for (const c of [call, ...others]) {
      const found = made((done) => api.conferences.isInConference(c, done));
      if (found && !conference) conference = found;
      else unpin(found);
    }
    if (!conference) conference = made((done) => api.conferences.addConference(false, done));
    if (!conference) return;
    const joining = [call, ...others].sort((a, b) => Number(talking(b)) - Number(talking(a)));
    for (const c of joining) if (!conference.isInConference(c)) conference.addCall(c);
    unpin(conference);
    render();
  }

  function ringingCall(calls) {
    return calls.find((c) => read(c, "isIncoming", false) && !read(c, "isEstablished", false) &&
                             read(c, "state", 0) > 0 && read(c, "state", 0) < 4) || null;
  }

  function renderBanner(calls) {
    const ring = ringingCall(calls);
    const banner = $("incoming");
    banner.hidden = !ring;
    const text = ring ? STRINGS.incomingFrom(who(ring)) : "";
    if ($("incoming-text").textContent === text) return;
    $("incoming-text").textContent = text;
    // A screen reader tells only of a change inside a live region already in its tree, which the
    // banner is not while hidden: an announcer that is always there says it.
    $("call-announcer").replaceChildren(...(text ? [el("p", { text })] : []));
  }

  // The calls that are up (dialling, ringing out, connected, held): a call ringing here is the
  // banner's until it is answered.
  function upCalls(calls) {
    const ring = ringingCall(calls);
    return calls.filter((c) => c !== ring && read(c, "state", 0) > 0 && read(c, "state", 0) < 5);
  }

  // Outside Phone, whose list shows every call, the strip in the status bar shows the call
  // keys and Escape go to with its peer, state, timer and "Hang up", so that no view hides a
  // call that is up; it takes no place of the view's, so nothing moves. With no call in front
  // (only held calls beside another) it shows the first one up without "Hang up", which Escape
  // would not end either: "Open" leads to them all. While a call rings in, Escape is its card's
  // and ends none of the strip's calls, so the strip offers no "Hang up" then either.
  function renderStrip(calls) {
    const strip = $("call-strip");
    const up = V5.shown() === "phone" ? [] : upCalls(calls);
    const active = ringingCall(calls) ? null : activeCall();
    const front = active && up.find((c) => read(c, "ident", "") === read(active, "ident", ""));
    const call = front || up[0] || null;
    const key = call ? callKey(call) + "#" + up.length + (front ? "#front" : "") : "";
    if (key === stripKey) return;
    stripKey = key;
    const hadFocus = strip.contains(document.activeElement);
    strip.hidden = !call;
    // The strip's button in the focus keeps it when the strip is drawn again.
    const focused = strip.contains(document.activeElement) ? document.activeElement.textContent : null;
    strip.replaceChildren();
    // A strip that goes with its call hands the focus into the view: else the next Tab
    // started from nothing.
    if (!call) {
      if (hadFocus) V5.focusFirst($("view-" + V5.shown()));
      return;
    }
    const ident = read(call, "ident", "");
    strip.append(...[
      el("span", { cls: "call-peer", label: STRINGS.peer, text: who(call), title: who(call), dir: "auto" }),
      el("span", { cls: "call-state", role: "status", label: STRINGS.state, text: callState(call) }),
      el("span", { cls: "call-timer", role: "timer", label: STRINGS.timer, "data-timer": ident, text: timerText(call) }),
      up.length > 1 ? el("span", { cls: "call-more", role: "status", label: STRINGS.others,
                                   text: STRINGS.stripMore(up.length - 1) }) : null,
      button(STRINGS.openPhone, () => V5.show("phone"), STRINGS.openPhoneLabel),
      front ? button(STRINGS.hangUp, () => call.hangup(), null, "danger") : null].filter((node) => node));
    if (focused) {
      const again = [...strip.querySelectorAll("button")].find((b) => b.textContent === focused);
      if (again) again.focus();
    }
  }

  // The call the person answers from its card or places from the number field is the one to
  // talk on: the call in talk is held for it. The phone holds a call that connects beside an
  // active one (its rule for every client), and the person went on hearing the call they had
  // left, the new one held at once. A conference in talk is held the same way (its "hold"
  // holds every member at its peer): kept as it was, it talked beside the new call, both
  // hearing the person at once.
  function holdForNewCall() {
    const active = read(api, "activeCall", null);
    if (active && typeof active === "object" && talking(active) && !members.has(read(active, "ident", ""))) {
      active.hold();
    }
    for (const conference of items(api.conferences)) {
      if (!read(conference, "isHold", false) && items(read(conference, "calls", null)).some(talking)) conference.hold();
    }
  }

  function answer(call, video) {
    holdForNewCall();
    call.accept(video);
  }

  function talking(call) { return read(call, "isEstablished", false) && !read(call, "isHold", false); }

  // Whether the conference of that ident is held (its own mix left by the person).
  function conferenceHeld(ident) {
    const conference = ident ? conferenceObjects.get(ident) : null;
    return !!conference && read(conference, "isHold", false);
  }

  // A held conference back in talk: the phone holds the call in talk for it and resumes each
  // member at its peer.
  function resumeConference(conference) { conference.unhold(); }

  // A call ringing here refused: not a missed call.
  function reject(call) {
    rejected.add(read(call, "ident", ""));
    call.hangup();
  }

  function dial(video) {
    const number = $("number").value.trim();
    if (!number) return;
    const account = selectedAccount();
    if (!account) {
      $("dial-message").textContent = STRINGS.noAccount;
      return;
    }
    let made = false;
    dialledVideo = !!video;
    account.createCall(number, !!video, 0, (code) => { made = code === 0; });
    dialledVideo = false;
    // Only for a call that was made: one refused at once leaves the call in talk as it was.
    if (made) holdForNewCall();
    $("dial-message").textContent = made ? "" : STRINGS.notMade;
    ended.length = 0;
    render();
  }

  function dialNumber(number, video) {
    $("number").value = number;
    V5.show("phone");
    dial(video);
  }

  function selectedAccount() {
    const all = items(api.accounts);
    const index = $("call-account").selectedIndex;
    return all[index] || V5.accounts.defaultAccount() || all[0] || null;
  }

  function pressKey(key) {
    const call = toneCall();
    if (call) {
      if (call.sendTone(key in TONES ? TONES[key] : Number(key)) === 0) {
        const ident = read(call, "ident", "");
        // A held call's tones reach the peer once it is resumed: until then they wait.
        const kept = read(call, "isHold", false) ? waitingTones : tones;
        kept.set(ident, (kept.get(ident) || "") + key);
        V5.later("calls", render);
      }
      return;
    }
    const field = $("number");
    field.value += key;
  }

  function buildDialler() {
    const number = $("number");
    number.setAttribute("aria-label", STRINGS.number);
    number.placeholder = STRINGS.numberPlaceholder;
    number.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        dial(false);
      } else if (toneCall() && /^[0-9*#]$/.test(event.key)) {
        event.preventDefault();
        pressKey(event.key);
      }
    });
    $("call-account").setAttribute("aria-label", STRINGS.fromAccount);
    const actions = $("dial-actions");
    actions.append(button(STRINGS.call, () => dial(false), null, "primary call-button"),
                   button(STRINGS.videoCall, () => dial(true)),
                   button(STRINGS.clear, () => { number.value = ""; number.focus(); }));
    const pad = $("keypad");
    for (const key of KEYS) {
      pad.append(el("button", { type: "button", cls: "key", text: key, label: STRINGS.key(key),
                                onclick: () => pressKey(key) }));
    }
    $("calls-list").setAttribute("aria-label", STRINGS.calls);
    $("keypad").setAttribute("aria-label", STRINGS.keypad);
    // One Tab stop: the arrows move through the keys, and a digit typed on the keypad presses
    // its key, as a click on it does in every state of a call (a call ringing out took the
    // click's digit in the number field and the typed one nowhere).
    V5.roving(pad, 3, STRINGS.keypadKeys);
    pad.addEventListener("keydown", (event) => {
      const key = [...pad.children].find((k) => k.textContent === event.key);
      if (!key || event.ctrlKey || event.altKey || event.metaKey) return;
      key.focus();
      event.preventDefault();
      event.stopPropagation();
      pressKey(event.key);
    });
    $("dial-message").setAttribute("aria-label", STRINGS.dialMessage);
    $("incoming").setAttribute("aria-label", STRINGS.incomingRegion);
    $("call-strip").setAttribute("aria-label", STRINGS.strip);
    $("incoming-text").setAttribute("aria-label", STRINGS.incomingText);
    $("incoming-actions").append(
      button(STRINGS.answer, () => { const r = ringingCall(liveCalls()); if (r) answer(r, false); }, null, "primary"),
      button(STRINGS.answerVideo, () => {
        const r = ringingCall(liveCalls());
        if (r) {
          videoWanted.add(read(r, "ident", ""));
          answer(r, true);
        }
      }),
      button(STRINGS.reject, () => {
        const r = ringingCall(liveCalls());
        if (r) reject(r);
      }, null, "danger"));
    // Digits typed during a call are tones wherever the focus is, but in a field of a form.
    document.addEventListener("keydown", (event) => {
      const target = event.target;
      const typing = target && (["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName) || target.isContentEditable);
      if (typing || event.ctrlKey || event.altKey || event.metaKey || !/^[0-9*#]$/.test(event.key)) return;
      if (V5.shown() !== "phone" || !toneCall()) return;
      event.preventDefault();
      pressKey(event.key);
    });
    // The number field's Escape is a field's: it takes the text away, or, with none, the
    // focus, so that the next Escape is the page's.
    number.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      if (number.value) number.value = "";
      else number.blur();
    });
    // Escape hangs up only when nothing else takes it: a question answers it with the choice
    // that keeps, and a field or a menu has its own Escape (a search field loses its text).
    // While a call rings in, it is the card's: the ringing call is rejected, as its "Reject"
    // does, and no other call ends (the call in talk was hung up, the ringing one rang on).
    document.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || event.defaultPrevented || V5.asking()) return;
      const target = event.target;
      if (target && (["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName) || target.isContentEditable)) return;
      const ring = ringingCall(liveCalls());
      if (ring) {
        event.preventDefault();
        reject(ring);
        return;
      }
      const call = activeCall();
      if (call) {
        event.preventDefault();
        call.hangup();
      }
    });
  }

  function onCall(call, event, error) {
    const ident = read(call, "ident", "");
    const reason = errorText(error);
    // A ZRTP failure is the security line's, not the call's: the call goes on unencrypted. So
    // is a refused hold or resume the state line's: the call goes on as it was.
    if (reason && ident && !["zrtp_failed", "hold", "unhold"].includes(event)) reasons.set(ident, reason);
    // A hold told undone comes as "unhold" with why, a resume told undone as "hold".
    if (event === "hold" || event === "unhold") {
      if (reason) holdFailures.set(ident, { resume: event === "hold", why: reason });
      else holdFailures.delete(ident);
    }
    if (event === "incoming") {
      incoming.set(ident, who(call));
      popups.set(ident, nextPopup);
      api.showPopupNotification(STRINGS.notifyIncomingTitle, STRINGS.notifyIncoming(who(call)), nextPopup++, false);
    }
    // A call that stops ringing takes its notification away with it.
    if (popups.has(ident) && ["accepted", "ignored", "hangup", "removed"].includes(event)) {
      api.hidePopupNotification(popups.get(ident));
      popups.delete(ident);
    }
    if (event === "outgoing") {
      ended.length = 0;
      if (dialledVideo) videoWanted.add(ident);
    }
    // The outcome of a transfer shows on the call and on its partner in an attended one.
    const outcome = { transfer_started: STRINGS.transferring, transfer_success: STRINGS.transferred,
                      transfer_failed: STRINGS.transferFailed + (reason ? " (" + reason + ")" : "") }[event];
    if (outcome) {
      const partner = read(call, "transferCall", null);
      const both = [ident];
      if (partner && typeof partner === "object" && read(partner, "ident", "")) both.push(read(partner, "ident", ""));
      for (const one of both) {
        transfers.set(one, outcome);
        // A failure stays in sight as one until the next transfer or the call's end.
        if (event === "transfer_failed") transferFailures.add(one);
        else transferFailures.delete(one);
      }
    }
    if (event === "zrtp_failed") zrtpFailures.set(ident, reason || STRINGS.zrtpFailedUnknown);
    if (event === "zrtp_success") zrtpFailures.delete(ident);
    if (event === "accepted" || (read(call, "isEstablished", false) && !established.has(ident))) {
      established.add(ident);
      if (!answeredAt.has(ident)) answeredAt.set(ident, Date.now());
    }
    if (event === "hangup" || event === "removed") {
      const why = reasons.get(ident);
      if (event === "removed") {
        // A transferred call stays in sight with the transfer's outcome; one that worked ended
        // as wanted: done, not a failure.
        const transfer = transfers.get(ident);
        const shown = transfer && transfer !== STRINGS.transferring ? transfer : !established.has(ident) && why;
        if (shown && !ended.some((e) => e.ident === ident)) {
          ended.push({ ident, who: who(call), number: numberOf(call), reason: shown, done: transfer === STRINGS.transferred });
        }
        // A call dialled here that failed says why under the number field too, where the
        // person dialled it: its card lies below the calls up, which the calls' box keeps in
        // sight first, out of sight at the smallest size.
        if (!transfer && !established.has(ident) && why && !incoming.has(ident)) {
          $("dial-message").textContent = STRINGS.callFailed(who(call), why);
        }
        if (incoming.has(ident) && !established.has(ident) && !rejected.has(ident)) {
          api.showPopupNotification(STRINGS.notifyMissedTitle, STRINGS.notifyMissed(incoming.get(ident)), 2, true);
          if (V5.history) V5.history.missedChanged();
        }
        // The call's history entry reads as under way only while the call is listed.
        if (V5.history) V5.history.callEnded();
        answeredAt.delete(ident);
        reasons.delete(ident);
        zrtpFailures.delete(ident);
        videos.delete(ident);
        videoWanted.delete(ident);
        transferOpen.delete(ident);
        transfers.delete(ident);
        transferFailures.delete(ident);
        holdFailures.delete(ident);
        tones.delete(ident);
        waitingTones.delete(ident);
        established.delete(ident);
        incoming.delete(ident);
        rejected.delete(ident);
      }
    }
    V5.later("calls", render);
  }

  function onVideo(event, call, url, message) {
    const ident = read(call, "ident", "");
    if (!ident) return;
    const v = videos.get(ident) || {};
    if (event === "incoming_started" && typeof url === "string") {
      v.remote = url;
      v.remoteFailed = false;
    }
    if (event === "outgoing_started" && typeof url === "string") {
      v.self = url;
      v.failed = "";
    }
    // The cause ("no_camera", ...) and the stream's own message.
    if (event === "outgoing_failed") {
      v.failed = typeof url === "string" ? url : "camera_failed";
      v.message = typeof message === "string" ? message : "";
    }
    if (event === "incoming_failed") v.remoteFailed = true;
    if (event === "incoming_stopped" || event === "incoming_failed") v.remote = "";
    if (event === "outgoing_stopped" || event === "outgoing_failed") v.self = "";
    videos.set(ident, v);
    V5.later("calls", render);
  }

  V5.calls = {
    dialNumber,
    // The calls listed (under way) now: each one's own history row ("" while it has none) and
    // its contact's name ("" for none), as the banner has it.
    callsUnderWay() {
      return liveCalls().map((c) => ({ historyIdent: read(c, "historyIdent", ""), contact: contactName(c) }))
        .filter((c) => c.historyIdent);
    },
    accountsChanged(all, chosen) {
      const key = all.map((a) => V5.accounts.who(a)).join("\n");
      const select = $("call-account");
      if (key !== accountKey) {
        accountKey = key;
        select.replaceChildren();
        all.forEach((account, index) => select.append(el("option", { value: String(index), text: V5.accounts.who(account) })));
        const at = chosen ? all.findIndex((a) => read(a, "ident", 1) === read(chosen, "ident", 2)) : -1;
        if (at >= 0) select.selectedIndex = at;
      }
    },
  };

  V5.addView("phone", {
    init() {
      buildDialler();
      V5.on("call", onCall);
      V5.on("video-stream", onVideo);
      V5.on("conference", () => V5.later("calls", render));
    },
    started() { render(); },
    show() {
      render();
      $("number").focus();
      frontInSight();
    },
    // Leaving Phone puts its calls in the strip.
    hide() { renderStrip(liveCalls()); },
    // Tab goes through the dialler and the calls in the order they stand (the calls above the
    // dialler where the two stack), the incoming call's card first among the calls: written
    // before the views, it came after the header, 30 Tabs from the number field.
    tabGroups() {
      const dialler = $("view-phone").querySelector(".dialler"), calls = [$("incoming"), $("calls-list")];
      return $("calls-list").getBoundingClientRect().bottom <= dialler.getBoundingClientRect().top
        ? calls.concat(dialler) : [dialler].concat(calls);
    },
  });
})();
