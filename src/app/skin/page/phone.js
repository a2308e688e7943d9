// The page's core: the binding's root object "vorlanAPI", the one registration of each named
// callback (a name holds one function, so every view hears the events through here), the
// navigation between views and the small DOM helpers the views share. Views are plain
// objects on window.V5 that the scripts after this one add.
"use strict";

window.V5 = (function () {
  const api = window.vorlanAPI || null;
  const handlers = {};  // callback name -> [functions]
  const views = {};     // view name -> { show(), hide() }
  let current = null;

  const STRINGS = {
    unreachable: "The phone cannot be reached from this page.",
    views: "Views",
    // Q.850 cause 102, a timer that ran out: the SIP stack's own 408 and the engine's local
    // time-out read alike.
    timedOut: "Request timed out",
    notWritten: "the options file could not be written",
    historyNote: "History saving",
    historyNotSaved: (why) => "History not saved: " + why + ". The entries are kept and saved once the disk takes them.",
    changedElsewhere: (value) => "Changed elsewhere to \"" + value + "\" while you edit it: saving keeps yours",
    ticked: "ticked", unticked: "not ticked",
    // "STUN port" stays as written, "Delay in seconds" reads "the delay in seconds".
    numberRefused: (field, text, low, high) => "The " + field.replace(/^[A-Z](?=[a-z])/, (c) => c.toLowerCase()) +
                                               (text ? " \"" + text + "\"" : "") +
                                               " cannot be taken: it must be a whole number from " + low + " to " + high,
    nav: { phone: "Phone", contacts: "Contacts", chat: "Chat", history: "History", settings: "Settings",
           accounts: "Accounts" },
  };

  const CAUSE_TIMER_EXPIRED = 102;

  function $(id) { return document.getElementById(id); }

  // An element with attributes ("text", "label" for aria-label, "on<event>" for listeners)
  // and children.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    if (attrs) {
      for (const [key, value] of Object.entries(attrs)) {
        if (value === undefined || value === null || value === false) continue;
        if (key === "text") node.textContent = value;
        else if (key === "label") node.setAttribute("aria-label", value);
        else if (key === "cls") node.className = value;
        else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
        else if (key === "value") node.value = value;
        else if (key === "checked") node.checked = true;
        else node.setAttribute(key, value === true ? "" : value);
      }
    }
    for (const child of children) if (child !== null && child !== undefined) node.append(child);
    return node;
  }

  function button(text, action, label, cls) {
    return el("button", { type: "button", text, label: label || undefined, cls, onclick: action });
  }

  // A labelled text field, select (options: [value, text] pairs) and check box of a form.
  // A field the form cannot do without (attrs "aria-required") carries a mark beside its label.
  function field(id, label, attrs) {
    const needed = !!attrs && attrs["aria-required"] === "true";
    return el("label", { cls: "field" },
              el("span", { text: label },
                 needed ? el("span", { cls: "needed", text: " *", "aria-hidden": "true" }) : null),
              el("input", Object.assign({ id, label, autocomplete: "off" }, attrs || {})));
  }

  function choice(id, label, options) {
    const select = el("select", { id, label });
    for (const [value, text] of options) select.append(el("option", { value, text }));
    return el("label", { cls: "field" }, el("span", { text: label }), select);
  }

  function check(id, label, on) {
    return el("label", { cls: "check" }, el("input", { id, type: "checkbox", label, checked: on }),
              el("span", { text: label }));
  }

  // A property read that answers fallback for an object that went away meanwhile.
  function read(object, name, fallback) {
    try {
      const value = object[name];
      return value === undefined ? fallback : value;
    } catch (e) {
      return fallback;
    }
  }

  // A property write; false when the phone refused it.
  function write(object, name, value) {
    try {
      object[name] = value;
      return true;
    } catch (e) {
      return false;
    }
  }

  // Objects a method hands to its callback live only as long as the phone keeps them: a
  // contact of the list, a new contact or phone, a history row. The page pins those it keeps
  // past the callback in the root object's "activeObjects" and lets them go when done.
  function pin(object) {
    try {
      if (object && typeof object === "object") api.activeObjects.addObject(object);
    } catch (e) { /* not one that can be held */ }
    return object;
  }

  function unpin(object) {
    try {
      if (object && typeof object === "object") api.activeObjects.removeObject(object);
    } catch (e) { /* gone already */ }
  }

  // The item at index of a list object, null when there is none; pinned when keep is true.
  function itemAt(list, index, keep) {
    let out = null;
    try {
      list.itemAt(index, (code, item) => {
        if (code === 0 && item) out = keep ? pin(item) : item;
      });
    } catch (e) {
      out = null;
    }
    return out;
  }

  // fn(item) while the item at index lives (inside the list's callback); its answer, or null.
  function withItem(list, index, fn) {
    let out = null;
    try {
      list.itemAt(index, (code, item) => { if (code === 0 && item) out = fn(item); });
    } catch (e) {
      out = null;
    }
    return out;
  }

  // The object a method such as "addContact" hands to its callback, pinned; null when none.
  function made(call) {
    let out = null;
    try {
      call((code, item) => { if (code === 0 && item && typeof item === "object") out = pin(item); });
    } catch (e) {
      out = null;
    }
    return out;
  }

  // Every item of a small list object ("accounts", "calls", codecs) in order.
  function items(list) {
    const out = [];
    if (!list) return out;
    const count = read(list, "count", 0);
    for (let i = 0; i < count; i++) {
      const item = itemAt(list, i);
      if (item) out.push(item);
    }
    return out;
  }

  // The text of a detailed error when it holds one, else "".
  function errorText(error) {
    if (!error || typeof error !== "object") return "";
    if (!read(error, "isError", false)) return "";
    if (read(error, "q931Code", 0) === CAUSE_TIMER_EXPIRED) return STRINGS.timedOut;
    const text = read(error, "text", "");
    if (text) return text;
    const code = read(error, "layerCode", 0);
    return code ? "error " + code : "";
  }

  function on(name, fn) {
    const key = name.toLowerCase();
    if (!handlers[key]) {
      handlers[key] = [];
      if (api) {
        api.registerCallback(name, function () {
          for (const handler of handlers[key]) {
            try {
              handler.apply(null, arguments);
            } catch (e) {
              setTimeout(() => { throw e; }, 0);  // reported, and the other handlers still run
            }
          }
        });
      }
    }
    handlers[key].push(fn);
  }

  // Work done once after the current events, so a burst of them draws once.
  const soon = new Map();
  function later(key, fn) {
    if (soon.has(key)) return;
    soon.set(key, setTimeout(() => {
      soon.delete(key);
      fn();
    }, 0));
  }

  function addView(name, view) { views[name] = view; }

  // A state line's text, coloured by what it says: "working" (under way, or waiting for the
  // user), "done", "failed" or "info" (an outcome the person chose, such as a stop); none for
  // plain text.
  function say(node, text, kind) {
    if (node.textContent !== text) node.textContent = text;
    // A line its place shortens is whole in its tool tip.
    if (node.title !== text) node.title = text;
    node.classList.remove("state-working", "state-done", "state-failed", "state-info");
    if (kind && text) node.classList.add("state-" + kind);
  }

  // A heading of words and a name ("Chat with " and who): the name in a box of its own, so that
  // it is shortened at its own end in reading order (an Arabic name at its left) rather than
  // the heading's, and the whole heading in its tool tip. Without a name, the words alone.
  function named(node, words, name) {
    const text = words + (name || "");
    if (node.title !== text) node.title = text;
    node.classList.add("named");
    if (node.textContent === text && (!name || node.querySelector(".name"))) return;
    node.style.setProperty("--prefix", String(words.length));
    node.replaceChildren(words, ...(name ? [el("span", { cls: "name", dir: "auto", text: name })] : []));
  }

  // The unsaved changes of a form: an edit in it (an input or change event from below it,
  // except from skip) marks them, and its state line says so until the form is saved or
  // discarded.
  function unsaved(form, state, text, skip) {
    const changes = {
      pending: false,
      mark() {
        changes.pending = true;
        say(state, text, "working");
      },
      clear() { changes.pending = false; },
      // Leaving with them asks (words: the view's leaveQuestion, saveAndLeave, discard and
      // stay): saved, and left when that worked; discarded (discard() then go()); or stay.
      // True when nothing is pending, so that the caller goes on at once.
      leave(words, save, discard, go) {
        if (!changes.pending) return true;
        ask(words.leaveQuestion, [["save", words.saveAndLeave, "primary"], ["discard", words.discard, "danger"],
                                  ["stay", words.stay]], (answer) => {
          if (answer === "save" && save()) go();
          if (answer === "discard") {
            changes.clear();
            discard();
            go();
          }
        });
        return false;
      },
    };
    const edited = (event) => { if (!skip || !skip.contains(event.target)) changes.mark(); };
    form.addEventListener("input", edited);
    form.addEventListener("change", edited);
    return changes;
  }

  // A question in the page's own dialog, answered by one of choices ([key, text, cls]); the
  // last choice is the one that changes nothing: it has the focus and Escape answers it. The
  // page behind is out of reach until it is answered, but for the incoming call's banner,
  // which stays above it, in the accessibility tree and in the keys' reach: a call waits for
  // no question. A second question while one is open is answered with the last choice at once.
  // The focus stays on the choices while it is open: a click beside them leaves it where it
  // was, Tab and Shift+Tab go round them (and round the banner's buttons while a call rings),
  // and Escape answers wherever the focus went.
  let asking = null;
  function ask(question, choices, done) {
    const cancel = choices[choices.length - 1][0];
    if (asking) {
      done(cancel);
      return;
    }
    const back = document.activeElement;
    const box = el("div", { id: "ask", role: "alertdialog", "aria-modal": "true", label: question },
                   el("p", { id: "ask-text", text: question }));
    const buttons = choices.map(([key, text, cls]) => button(text, () => answer(key), null, cls));
    box.append(el("div", { cls: "actions" }, ...buttons));
    // The engine moves the focus itself on some keys (GTK takes Shift+Tab): an edge on either
    // side of the box, and one before the banner's buttons, hands the focus that reaches it on
    // to the control the round has next.
    const edge = () => el("span", { cls: "edge", tabindex: "0", "aria-hidden": "true" });
    const before = edge(), after = edge(), lead = edge();
    const backdrop = el("div", { cls: "ask-backdrop" }, before, box, after);
    const outside = ["top", "status-bar"].map($).concat([...document.querySelectorAll("main")]);
    const banner = $("incoming");
    const keeper = buttons[buttons.length - 1];
    // The choice the focus was last on, where it goes back to when it went elsewhere.
    let last = keeper;
    // What Tab goes round: the banner's buttons while a call rings, then the choices.
    const ring = () => (banner.hidden ? [] : [...banner.querySelectorAll("button")].filter((b) => !b.disabled));
    const round = () => ring().concat(buttons);
    const next = (from, backwards) => {
      const all = round();
      const at = all.indexOf(from);
      return all[(at + (backwards ? all.length - 1 : 1)) % all.length];
    };
    const onKey = (event) => {
      if (event.key === "Escape") {
        // The question's Escape is its own: nothing behind it hears it.
        event.preventDefault();
        event.stopPropagation();
        answer(cancel);
      } else if (event.key === "Tab") {
        event.preventDefault();
        if (!round().includes(document.activeElement)) last.focus();
        else next(document.activeElement, event.shiftKey).focus();
      }
    };
    const onFocus = (event) => {
      const to = event.target, from = event.relatedTarget;
      if (buttons.includes(to)) {
        last = to;
      } else if (to === lead) {
        next(ring()[0], true).focus();
      } else if (to === before) {
        // Backwards from the first choice, or on from the banner's last button.
        if (banner.contains(from)) next(from, false).focus();
        else next(buttons[0], true).focus();
      } else if (to === after) {
        next(keeper, false).focus();
      } else if (!banner.contains(to)) {
        last.focus();
      }
    };
    // A banner that goes (the call answered, ended or rejected) while it has the focus hands
    // it back to the question.
    const watch = new MutationObserver(() => {
      const at = document.activeElement;
      if (banner.hidden && (!at || at === document.body || banner.contains(at))) last.focus();
    });
    // A press beside the choices (the backdrop, the question's text) takes no focus.
    const onPress = (event) => { if (!buttons.includes(event.target.closest("button"))) event.preventDefault(); };
    const answer = (key) => {
      asking = null;
      watch.disconnect();
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocus, true);
      backdrop.remove();
      lead.remove();
      for (const node of outside) node.inert = false;
      if (back && back.isConnected) back.focus();
      done(key);
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocus, true);
    backdrop.addEventListener("mousedown", onPress);
    watch.observe(banner, { attributes: true, attributeFilter: ["hidden"] });
    asking = answer;
    for (const node of outside) node.inert = true;
    banner.prepend(lead);
    document.body.append(backdrop);
    keeper.focus();
  }

  // Whether a question is open.
  function questionOpen() { return !!asking; }

  // The options written to disk now: "" once they are, else why not (the "options_save"
  // event's text). A view that says a change is done saves it at once: the phone writes the
  // file only when asked, and a change left for a later save was lost at a crash or a quit.
  let saveError = "";
  let saveHeard = false;
  function saveOptions() {
    if (!saveHeard) {
      saveHeard = true;
      on("phone", (event, text) => { if (event === "options_save" && text) saveError = String(text); });
    }
    saveError = "";
    let result = 1;
    try {
      result = api.saveOptions();
    } catch (e) {
      result = 1;
    }
    return result === 0 ? "" : saveError || STRINGS.notWritten;
  }

  function show(name) {
    if (!views[name]) return;
    // A view with unsaved changes may ask first; it shows name itself once it may be left.
    const leaving = current && current !== name ? views[current] : null;
    if (leaving && leaving.leaving && !leaving.leaving(() => show(name))) return;
    for (const [key, view] of Object.entries(views)) {
      const section = $("view-" + key);
      const visible = key === name;
      if (section) section.hidden = !visible;
      const nav = $("nav-" + key);
      if (nav) nav.setAttribute("aria-pressed", visible ? "true" : "false");
    }
    const before = current;
    current = name;
    if (before && before !== name && views[before].hide) views[before].hide();
    if (views[name].show) views[name].show();
  }

  function shown() { return current; }

  // The focus on the first field of root (a view, a form), else on its first button: what the
  // person types next goes there.
  function focusFirst(root) {
    if (!root) return;
    const usable = [...root.querySelectorAll("input, select, textarea, button, [tabindex='0']")]
      .filter((node) => !node.disabled && node.tabIndex >= 0 && node.getClientRects().length > 0);
    const first = usable.find((node) => node.tagName !== "BUTTON" && !node.classList.contains("vlist")) || usable[0];
    if (first) first.focus();
  }

  // Escape inside areas (a form and its bar) does what the form's cancel does: else it reached
  // the page's own Escape, which hangs up the call in front.
  function escapeCancels(areas, cancel) {
    for (const area of areas) {
      area.addEventListener("keydown", (event) => {
        if (event.key !== "Escape" || event.defaultPrevented || asking) return;
        event.preventDefault();
        event.stopPropagation();
        cancel();
      });
    }
  }

  // Whether node is on the page and drawn; a control the person can reach then when it is not
  // disabled too.
  function drawn(node) { return !!node && node.isConnected && node.getClientRects().length > 0; }
  function onShow(node) { return drawn(node) && !node.disabled; }

  // Where the focus goes back to once a form closes: the control that opened it (by its
  // accessible name, as a redraw may have made it anew), else the first control of root.
  // Hidden or removed with the focus in it, a form's control left the focus on nothing, and
  // Tab then went nowhere.
  function opener() {
    const at = document.activeElement;
    if (!at || at === document.body) return null;
    return { node: at, name: at.getAttribute("aria-label") || at.textContent };
  }
  function focusBack(from, root) {
    const nameOf = (node) => node.getAttribute("aria-label") || node.textContent;
    let target = from && onShow(from.node) && nameOf(from.node) === from.name ? from.node : null;
    if (!target && from && from.name && root) {
      target = [...root.querySelectorAll("button, input, select")]
        .find((node) => onShow(node) && nameOf(node) === from.name) || null;
    }
    if (target) target.focus();
    else focusFirst(root);
  }

  // The controls a Tab goes through, in the page's order.
  function tabbable() {
    return [...document.querySelectorAll("button, input, select, textarea, [tabindex]")]
      .filter((node) => node.tabIndex >= 0 && !node.classList.contains("edge") && onShow(node) &&
                        !node.closest("[inert]") && getComputedStyle(node).visibility !== "hidden");
  }

  // The controls a Tab goes through in the order they stand on screen: a view may group its
  // controls (tabGroups: their roots, in the order the layout stands them) where the page's
  // order differs, and its groups' controls then follow that order, in the place of the first
  // of them. Phone's incoming call's card is written before the views, and where the calls
  // stack above the dialler they follow it in the page.
  function tabOrder() {
    const all = tabbable();
    const groups = current && views[current].tabGroups ? views[current].tabGroups() : null;
    if (!groups) return all;
    const inGroup = (node) => groups.some((root) => root.contains(node));
    const grouped = groups.flatMap((root) => all.filter((node) => root.contains(node)));
    const first = all.findIndex(inGroup);
    if (first < 0) return all;
    const rest = all.filter((node) => !inGroup(node));
    const before = all.slice(0, first).filter((node) => !inGroup(node)).length;
    return rest.slice(0, before).concat(grouped, rest.slice(before));
  }

  // The focus kept on a control. Past the last control Tab goes round to the first (Shift+Tab
  // from the first to the last): the engine left the page there for a stop with nothing in the
  // focus. A control that goes or hides with the focus (a row removed, a form closed that did
  // not say where the focus goes) hands it to the view's first control; a click beside the
  // controls still leaves it on nothing.
  let focusedLast = null;
  function keepFocus() {
    // GTK moves the focus itself on Shift+Tab, out of the page from its first control: an edge
    // before the page's first control and one after its last hand the focus that reaches them
    // on round to the other end (or, coming from outside the page, to their own end).
    const edge = () => el("span", { cls: "edge page-edge", tabindex: "0", "aria-hidden": "true" });
    const start = edge(), end = edge();
    document.body.prepend(start);
    document.body.append(end);
    const onto = (node, atStart) => node.addEventListener("focus", (event) => {
      const all = tabOrder();
      const inPage = !!event.relatedTarget && event.relatedTarget !== document.body;
      if (all.length) all[inPage === atStart ? all.length - 1 : 0].focus();
    });
    onto(start, true);
    onto(end, false);
    // Before the next picture, when the page is laid out for it anyway: at the focus a layout
    // forced in a view's show came on top of the one that drew the view.
    // GTK takes Shift+Tab and has the engine step back in the page's order, with no key event
    // for it: a step back in that order while Shift is held is taken back to the control the
    // view's own order has before the one left.
    let shiftHeld = false;
    document.addEventListener("keydown", (event) => { if (event.key === "Shift") shiftHeld = true; }, true);
    document.addEventListener("keyup", (event) => { if (event.key === "Shift") shiftHeld = false; }, true);
    window.addEventListener("blur", () => { shiftHeld = false; });
    document.addEventListener("focusin", (event) => {
      const from = event.relatedTarget;
      if (shiftHeld && !asking && from && current && views[current].tabGroups) {
        const page = tabbable(), order = tabOrder();
        const at = page.indexOf(from), to = order.indexOf(from);
        const want = to >= 0 ? order[(to + order.length - 1) % order.length] : null;
        if (at >= 0 && page[(at + page.length - 1) % page.length] === event.target && want && want !== event.target) {
          want.focus();
          return;
        }
      }
      focusedLast = event.target;
      requestAnimationFrame(() => { if (document.activeElement === event.target) reveal(event.target); });
    });
    window.addEventListener("resize", () => requestAnimationFrame(() => reveal(document.activeElement)));
    document.addEventListener("keydown", (event) => {
      if (event.key !== "Tab" || event.defaultPrevented || asking || event.altKey || event.ctrlKey || event.metaKey) {
        return;
      }
      const all = tabOrder();
      if (!all.length) return;
      const from = document.activeElement;
      const at = all.indexOf(from);
      const nothing = !from || from === document.body;
      const own = current && views[current].tabGroups;
      if (!own && !nothing && at !== (event.shiftKey ? 0 : all.length - 1)) return;  // the engine's own step
      event.preventDefault();
      if (at < 0) all[event.shiftKey ? all.length - 1 : 0].focus();
      else all[(at + (event.shiftKey ? all.length - 1 : 1)) % all.length].focus();
    });
    // Asked after every change of the page: read off the tree alone, as a layout forced here
    // came on top of the one the next picture makes (a keystroke of a contact search made two).
    const gone = (node) => !node.isConnected || !!node.closest("[hidden]");
    new MutationObserver(() => {
      if (asking || !current) return;
      const at = document.activeElement;
      const lost = !at || at === document.body ? !!focusedLast && gone(focusedLast) : gone(at);
      if (!lost) return;
      focusedLast = null;
      focusFirst($("view-" + current));
    }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden"] });
  }

  // The control in the focus whole in sight with its ring: each box it scrolls in is scrolled
  // as little as brings it clear of that box's edges (a view's, under the header and the status
  // bar; a form's body, above its save bar). The engine scrolled only up to the control's own
  // edge, its ring cut or the control left a few pixels under a bar, and scrolled boxes that
  // only clip, moving a bar over the fields.
  const RING = 6;  // the ring's width and its gap from the control, and a little air
  function reveal(node) {
    if (!node || node === document.body || !node.getClientRects().length) return;
    const scrolls = (overflow) => overflow === "auto" || overflow === "scroll";
    for (let box = node.parentElement; box && box !== document.body; box = box.parentElement) {
      const style = getComputedStyle(box);
      if (style.overflowY === "hidden" && box.scrollTop) box.scrollTop = 0;
      if (style.overflowX === "hidden" && box.scrollLeft) box.scrollLeft = 0;
      const r = node.getBoundingClientRect(), b = box.getBoundingClientRect();
      if (scrolls(style.overflowY)) {
        const top = b.top + box.clientTop, bottom = top + box.clientHeight;
        if (r.top - RING < top) box.scrollTop -= top - (r.top - RING);
        else if (r.bottom + RING > bottom) box.scrollTop += Math.min(r.bottom + RING - bottom, r.top - RING - top);
      }
      if (scrolls(style.overflowX)) {
        const left = b.left + box.clientLeft, right = left + box.clientWidth;
        if (r.left - RING < left) box.scrollLeft -= left - (r.left - RING);
        else if (r.right + RING > right) box.scrollLeft += Math.min(r.right + RING - right, r.left - RING - left);
      }
    }
  }

  // The values a form shows, read from objects another writer (a JSON-RPC client) may change
  // while it is open. take(id, value) shows value in the field id unless the person has edited
  // that field since it was last read; edited(id) tells a field the person changed, which is
  // all a save writes: a save that wrote every field as read when the form opened put back
  // what another writer had saved meanwhile. What was read last is the field's first value,
  // an edited field's too: a change back to what it read before another writer's save was
  // taken for no change, and that writer's value stayed. An edited field whose value another
  // writer changed says so under it, with that value, until the person saves, discards or
  // types that value: the person's save keeps theirs, and without a word it put the other
  // writer's away unseen. chosen(id) tells a field the person changed since it was last read,
  // back to what it read too (a transport chosen as it was is still the person's choice).
  // refusedNumber(all) is why a number field the person edited (every one with all) cannot be
  // taken, "" when each holds a whole number of its range: a form checks it before it writes
  // anything, as a value past its range was written (a STUN port of 99999) or dropped by the
  // phone after the rest was. forget() lets the next take of each field show it.
  function baseline() {
    const seen = new Map();     // field id -> its value as last read
    const touched = new Set();  // fields the person changed since they were last read
    const valueOf = (node) => (node.type === "checkbox" ? node.checked : node.value);
    const edited = (id) => seen.has(id) && valueOf($(id)) !== seen.get(id);
    const noteOf = (id) => $(id + "-elsewhere");
    const unnote = (id) => {
      const note = noteOf(id);
      if (note) note.remove();
      if ($(id)) $(id).removeAttribute("aria-describedby");
    };
    // The other writer's value beside the field: the text a select shows for it, a box's tick.
    const note = (node, value) => {
      const option = node.tagName === "SELECT" ? [...node.options].find((o) => o.value === String(value)) : null;
      const shown = node.type === "checkbox" ? (value ? STRINGS.ticked : STRINGS.unticked)
        : option ? option.text : String(value === undefined || value === null ? "" : value);
      const text = STRINGS.changedElsewhere(shown);
      let line = noteOf(node.id);
      if (!line) {
        line = el("span", { id: node.id + "-elsewhere", cls: "elsewhere", role: "note" });
        node.after(line);
        node.setAttribute("aria-describedby", line.id);
      }
      say(line, text, "working");
    };
    const watch = (node) => {
      if (node.dataset.baseline) return;
      node.dataset.baseline = "true";
      // Said until the field no longer differs from what was read: typing on keeps it in sight.
      const changed = () => {
        touched.add(node.id);
        if (!edited(node.id)) unnote(node.id);
      };
      node.addEventListener("input", changed);
      node.addEventListener("change", changed);
    };
    return {
      edited,
      chosen: (id) => touched.has(id) || edited(id),
      take(id, value) {
        const node = $(id);
        watch(node);
        if (edited(id)) {
          const before = seen.get(id);
          if (node.type === "checkbox") seen.set(id, !!value);
          else if (node.tagName !== "SELECT") seen.set(id, value === undefined || value === null ? "" : String(value));
          else if ([...node.options].some((option) => option.value === String(value))) seen.set(id, String(value));
          if (seen.get(id) !== before && edited(id)) note(node, value);
          else if (!edited(id)) unnote(id);
          return;
        }
        unnote(id);
        if (node.type === "checkbox") node.checked = !!value;
        else node.value = value === undefined || value === null ? "" : String(value);
        seen.set(id, valueOf(node));
      },
      refusedNumber(all) {
        for (const id of seen.keys()) {
          const node = $(id);
          if (!node || node.type !== "number" || !(all || edited(id))) continue;
          const text = node.value.trim();
          if (!text && !node.validity.badInput) continue;  // empty: the option's own default
          const low = Number(node.min || -2147483648), high = Number(node.max || 2147483647);
          const n = Number(text);
          if (/^-?\d+$/.test(text) && n >= low && n <= high) continue;
          return STRINGS.numberRefused(node.getAttribute("aria-label") || id, text, low, high);
        }
        return "";
      },
      forget() {
        for (const id of seen.keys()) unnote(id);
        seen.clear();
        touched.clear();
      },
    };
  }

  // The controls of host (a keypad, a list of rows of controls, columns wide) as one Tab stop:
  // the one last in the focus takes the Tab, the arrow keys move through them (Up and Down by
  // a row), Home and End to the first and the last. keys: what the keys do, host's accessible
  // description. Called again after host's controls are made anew.
  function roving(host, columns, keys) {
    const controls = () => [...host.querySelectorAll("button, input")];
    const settle = (current) => {
      const all = controls();
      const at = all.includes(current) ? current : all.find((node) => node.tabIndex === 0) || all[0];
      for (const node of all) node.tabIndex = node === at ? 0 : -1;
    };
    if (!host.dataset.roving) {
      host.dataset.roving = "true";
      const told = el("span", { id: host.id + "-keys", hidden: true, text: keys });
      host.after(told);
      host.setAttribute("aria-describedby", told.id);
      host.addEventListener("focusin", (event) => settle(event.target));
      host.addEventListener("keydown", (event) => {
        if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
        const all = controls();
        const from = all.indexOf(document.activeElement);
        const by = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns, ArrowDown: columns }[event.key];
        const to = event.key === "Home" ? 0 : event.key === "End" ? all.length - 1 : by === undefined ? -1 : from + by;
        if (from < 0 || to < 0 || to >= all.length) return;
        event.preventDefault();
        all[to].focus();
      });
    }
    settle(null);
  }

  // Whether the person is looking at the window now.
  function windowHidden() {
    return document.hidden || read(api, "isMinimized", false) || !document.hasFocus();
  }

  function formatSeconds(total) {
    total = Math.max(0, Math.floor(total));
    const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
    const two = (n) => (n < 10 ? "0" : "") + n;
    return h ? h + ":" + two(m) + ":" + two(s) : two(m) + ":" + two(s);
  }

  function buildNavigation() {
    const nav = $("nav");
    nav.setAttribute("aria-label", STRINGS.views);
    for (const key of Object.keys(STRINGS.nav)) {
      nav.append(el("button", { type: "button", id: "nav-" + key, text: STRINGS.nav[key], "aria-pressed": "false",
                                onclick: () => show(key) }));
    }
  }

  function start() {
    buildNavigation();
    if (!api) {
      $("default-state").textContent = STRINGS.unreachable;
      return;
    }
    // The history's writes the disk refused, said until the phone has stored them all: the
    // reason is the phone's text up to its count ("…: the disk refused it (full?); 2 writes
    // …"), whole in the tool tip.
    const note = $("history-note");
    note.setAttribute("aria-label", STRINGS.historyNote);
    on("phone", (event, text, code) => {
      if (event !== "history_save") return;
      const told = code ? String(text || "") : "";
      const shown = told ? STRINGS.historyNotSaved(told.replace(/^[^:;]*:\s*/, "").split(";")[0].trim() || told) : "";
      note.title = told;
      // Said once, not again at each count the phone tells; a line added rather than a text
      // changed in place, as the call announcer's are, which a screen reader hears at once.
      if (note.textContent === shown) return;
      note.replaceChildren(...(shown ? [el("span", { cls: "state-failed", text: shown })] : []));
    });
    // The shell asks to quit: once the page has done what it must, the phone ends. A closed
    // window whose view holds unsaved changes asks first (staying keeps the window); a quit
    // of the session, a signal or the tray's Quit does not wait for an answer.
    on("phone", (event, text, code, systemShutdown, closedWindow) => {
      if (event !== "shutdown") return;
      const view = closedWindow && !systemShutdown && views[current];
      if (!view || !view.unsaved || !view.unsaved() || view.leaving(() => api.shutdown())) api.shutdown();
    });
    keepFocus();
    for (const view of Object.values(views)) if (view.init) view.init();
    if (!api.isStarted) api.start();
    for (const view of Object.values(views)) if (view.started) view.started();
    show(views.accounts && views.accounts.wanted && views.accounts.wanted() ? "accounts" : "phone");
  }

  return { api, $, el, button, field, choice, check, read, write, pin, unpin, itemAt, withItem, made, items, errorText, on, later, addView, show, shown, focusFirst, escapeCancels, opener, focusBack, baseline, roving, windowHidden,
           ask, asking: questionOpen, say, named, unsaved, saveOptions,
           formatSeconds, start };
})();
