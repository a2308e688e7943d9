// The accounts view: the list with each account's registration state and, after a failure,
// the reason its error record gives; the form that adds and edits SIP and IAX2 accounts (the
// server, user and password first, the rest under "Advanced", an IAX2 account only with the
// fields IAX2 uses), its Save in a bar at the bottom of the view, its unsaved changes asked
// about before they are left, and a removal asked about first; the
// default account (the phone keeps none of its own, so the first account added becomes it);
// and the user's own presence through the profile.
"use strict";

(function () {
  const { api, $, el, button, field, choice, check, read, write, items, errorText } = V5;

  const STRINGS = {
    states: ["unknown", "not registered", "registering", "registered", "waiting for network", "unregistering",
             "cancelling"],
    noAccount: "No account",
    unchanged: "unchanged",
    addAccount: "Add account",
    formTitleAdd: "New account",
    formTitleEdit: "Account ",
    save: "Save account",
    cancel: "Cancel",
    needed: "Server and user are needed",
    passwordNeeded: "The password is needed: the account is added anew, without the one it had",
    notAdded: "The phone did not add the account",
    saved: (state) => "Saved: " + state,
    savedRefused: (reason) => "Saved, but the server refused the user or password (" + reason +
                              "): correct them and save again",
    unsaved: "Unsaved changes",
    notSaved: (why) => "Not saved: " + why,
    gone: (who) => "The account " + who + " was removed meanwhile: \"Save account\" adds it anew, \"Cancel\" closes the form",
    accountsState: "Accounts state",
    advanced: "Advanced",
    bar: "Account save bar",
    leaveQuestion: "The account form has unsaved changes.", saveAndLeave: "Save and leave", discard: "Discard changes",
    stay: "Stay here",
    removeQuestion: (who) => "Remove the account " + who + "? Its settings are lost.", removeConfirm: "Remove account",
    keep: "Keep account",
    defaultMarker: "default",
    defaultMarkerLabel: "Default account marker",
    editText: "Edit", registerText: "Register", defaultText: "Default", removeText: "Remove",
    formMessage: "Account form message", formLabel: "Account form", listLabel: "Accounts list",
    edit: "Edit ",
    remove: "Remove ",
    makeDefault: (who) => "Make " + who + " default",
    register: "Register ",
    fields: {
      server: "Server", user: "User", password: "Password", display: "Display name", auth: "Authentication user",
      protocol: "Protocol", transport: "Transport", proxy: "Outbound proxy", expiry: "Registration expiry",
      stun: "STUN", stunServer: "STUN server", srtp: "SRTP", zrtp: "ZRTP", watch: "Watch presence",
      publish: "Publish presence", codecs: "Account codec order",
    },
    protocols: ["SIP", "IAX2"],
    transports: ["UDP", "TCP", "TLS"],
    stunModes: [["1", "Default"], ["0", "Off"], ["2", "Custom"]],
    srtpModes: [["0", "Off"], ["1", "SDES"]],
    presence: [[3, "Online"], [4, "Away"], [5, "Busy"], [8, "Be right back"], [7, "Out to lunch"], [6, "On the phone"],
               [2, "Invisible"], [1, "Offline"]],
    myPresence: "My presence",
    defaultState: "Default account state",
    registrationState: "Registration state",
    placeholders: { server: "sip.example.org:5060", expiry: "default", stunServer: "host:port" },
  };

  const reasons = new Map();  // account ident -> the reason of its last failure
  const refused = new Set();  // accounts whose last failure was the server refusing the credentials
  let editing = null;         // the account the form edits, null for a new one
  let formOpen = false;
  let saved = null;           // the account the form saved last, whose state its message follows
  let changes = null;         // the form's unsaved changes
  let shownText = null;       // what the list shows now; redrawn only when this changes
  let saveFailure = "";       // why the form's last save did not reach the options file
  let newCodecs = [];         // the codecs a new account starts with, held while the new account's form lists them
  const base = V5.baseline(); // what each field of the form showed as read from its account
  let formOpener = null;      // the control the form was opened from, where the focus goes back
  let formAccount = { ident: "", name: "" };  // the edited account as the form's heading last named it
  let passwordAsked = false;  // the form adds anew an account a client removed: its password is needed

  const IAX = 1;
  // The fields only a SIP account uses: an IAX2 account's form hides them.
  const SIP_ONLY = ["acc-auth", "acc-transport", "acc-proxy", "acc-expiry", "acc-stun", "acc-stun-server", "acc-srtp",
                    "acc-zrtp", "acc-watch", "acc-publish"];
  const UNKNOWN = 0, NOT_REGISTERED = 1, REGISTERING = 2, REGISTERED = 3;
  // The answers of a server that will not take the user or password as given.
  const CREDENTIALS_REFUSED = [401, 403, 407];

  // What a registration state is: done, failed or still under way.
  function stateKind(state) {
    return state === REGISTERED ? "done" : state === NOT_REGISTERED ? "failed" : "working";
  }

  // The server an account registers at: a SIP account keeps it as its "context" (its "host"
  // is the outbound proxy then), an IAX2 account as its "host".
  function serverOf(account) {
    return read(account, "protocolType", 0) === IAX ? read(account, "host", "") : read(account, "context", "");
  }

  // The account as the list names it: its server's host and port, without the scheme and
  // parameters a provider's form of it may carry.
  function who(account) {
    return read(account, "username", "") + "@" + serverOf(account).replace(/^sips?:/i, "").replace(/[;?].*$/, "");
  }

  // The account's registration state in words, with the reason of its last failure.
  function stateWords(account) {
    const state = read(account, "state", 0);
    let text = STRINGS.states[state] || String(state);
    const reason = reasons.get(read(account, "ident", ""));
    if (reason && state !== REGISTERED) text += " (" + reason + ")";
    return text;
  }

  function stateText(account) { return who(account) + ": " + stateWords(account); }

  function defaultAccount() {
    const account = read(api.accounts, "defaultAccount", null);
    return account && typeof account === "object" ? account : null;
  }

  function sameAccount(a, b) { return !!a && !!b && read(a, "ident", 1) === read(b, "ident", 2); }

  // The default account, set to the first one when the phone has none that still exists.
  function ensureDefault() {
    const all = items(api.accounts);
    const chosen = defaultAccount();
    if (chosen && all.some((a) => sameAccount(a, chosen))) return chosen;
    if (!all.length) return null;
    write(api.accounts, "defaultAccount", all[0]);
    return all[0];
  }

  function render() {
    const all = items(api.accounts);
    const chosen = defaultAccount();
    const text = all.map((a) => stateText(a) + (sameAccount(a, chosen) ? "*" : "")).join("\n");
    const head = chosen ? stateText(chosen) : STRINGS.noAccount;
    if ($("default-state").textContent !== head) $("default-state").textContent = head;
    // Shortened beside a call in the strip: whole in its tool tip.
    if ($("default-state").title !== head) $("default-state").title = head;
    if (V5.tray) V5.tray.registered(!!chosen && read(chosen, "state", 0) === REGISTERED);
    showSaved();
    if (V5.calls) V5.calls.accountsChanged(all, chosen);
    if (text === shownText) return;
    shownText = text;
    const list = $("accounts-list");
    const focused = document.activeElement && document.activeElement.id;
    list.replaceChildren();
    for (const account of all) {
      const name = who(account);
      const isDefault = sameAccount(account, chosen);
      const state = read(account, "state", 0);
      list.append(el("div", { role: "listitem", label: name, cls: "account-row state-" + state +
                                                      (isDefault ? " is-default" : "") },
        el("span", { role: "status", label: STRINGS.registrationState,
                     cls: "reg-state state-" + state + " state-" + stateKind(state),
                     text: stateText(account) }),
        isDefault ? el("span", { cls: "badge", label: STRINGS.defaultMarkerLabel, text: STRINGS.defaultMarker }) : null,
        el("span", { cls: "row-actions" },
          button(STRINGS.editText, () => openForm(account, V5.opener()), STRINGS.edit + name),
          button(STRINGS.registerText, () => { reasons.delete(read(account, "ident", "")); account.register(); render(); },
                 STRINGS.register + name),
          isDefault ? null : button(STRINGS.defaultText, () => {
            write(api.accounts, "defaultAccount", account);
            saveList();
            render();
          }, STRINGS.makeDefault(name)),
          button(STRINGS.removeText, () => removeAccount(account), STRINGS.remove + name, "danger"))));
    }
    if (focused && $(focused)) $(focused).focus();
  }

  // Whether the focus is in the form or its bar.
  function focusInForm() {
    const at = document.activeElement;
    return !!at && ($("account-form").contains(at) || $("account-bar").contains(at));
  }

  // Closed by the person: the focus goes back to the control that opened the form. Asked
  // first, the discard redraws the codec rows, and a focus on one of them went with it.
  function cancelForm() {
    const fromForm = focusInForm();
    const close = () => closeForm(fromForm);
    if (leaveForm(close)) close();
  }

  // After the question: the account goes, and with it its form.
  function removeAccount(account) {
    V5.ask(STRINGS.removeQuestion(who(account)), [["remove", STRINGS.removeConfirm, "danger"], ["keep", STRINGS.keep]],
           (answer) => { if (answer === "remove") removeNow(account); });
  }

  function removeNow(account) {
    const itsForm = formOpen && (sameAccount(editing, account) || sameAccount(saved, account));
    const wasDefault = sameAccount(account, defaultAccount());
    reasons.delete(read(account, "ident", ""));
    api.accounts.removeAccount(account);
    if (wasDefault) {
      const rest = items(api.accounts);
      if (rest.length) write(api.accounts, "defaultAccount", rest[0]);
    }
    saveList();
    // Closed once the account is gone: with none left, the form opens for a new one.
    if (itsForm) closeForm();
    render();
    // Its row went with the focus: the list's work goes on at "Add account".
    if (!document.activeElement || document.activeElement === document.body) V5.focusFirst($("view-accounts"));
  }

  // A change of the list (a removal, the default moved) written at once; a save that failed
  // says so under the list.
  function saveList() {
    const why = V5.saveOptions();
    V5.say($("accounts-state"), why ? STRINGS.notSaved(why) : "", "failed");
    return !why;
  }

  // The form's account written at once: its "Saved" is then what the options file holds,
  // whatever its registration does.
  function saveAccount() {
    saveFailure = V5.saveOptions();
    return !saveFailure;
  }

  function buildForm() {
    const f = STRINGS.fields;
    const form = $("account-form");
    const needed = { "aria-required": "true" };
    const advanced = el("button", { type: "button", id: "acc-advanced-toggle", text: STRINGS.advanced, cls: "disclosure",
                                    "aria-expanded": "false", "aria-controls": "acc-advanced",
                                    onclick: () => showAdvanced($("acc-advanced").hidden) });
    form.append(
      el("h2", { id: "account-form-title", text: STRINGS.formTitleAdd }),
      el("div", { cls: "grid" },
        field("acc-server", f.server, Object.assign({ placeholder: STRINGS.placeholders.server }, needed)),
        field("acc-user", f.user, needed),
        field("acc-password", f.password, { type: "password" })),
      advanced,
      el("div", { id: "acc-advanced", hidden: true }, el("div", { cls: "grid" },
        choice("acc-protocol", f.protocol, STRINGS.protocols.map((p, i) => [String(i), p])),
        field("acc-display", f.display),
        field("acc-auth", f.auth),
        choice("acc-transport", f.transport, STRINGS.transports.map((t, i) => [String(i), t])),
        field("acc-proxy", f.proxy),
        field("acc-expiry", f.expiry, { type: "number", min: "30", max: "2147483647",
                                         placeholder: STRINGS.placeholders.expiry }),
        choice("acc-stun", f.stun, STRINGS.stunModes),
        field("acc-stun-server", f.stunServer, { placeholder: STRINGS.placeholders.stunServer }),
        choice("acc-srtp", f.srtp, STRINGS.srtpModes)),
        el("div", { cls: "checks" }, check("acc-zrtp", f.zrtp, false), check("acc-watch", f.watch, true),
           check("acc-publish", f.publish, true)),
        el("div", { id: "acc-codecs", cls: "codecs", role: "list", label: f.codecs })));
    const bar = $("account-bar");
    bar.setAttribute("aria-label", STRINGS.bar);
    bar.append(el("div", { id: "account-form-message", role: "status", label: STRINGS.formMessage, cls: "message grow" }),
               button(STRINGS.save, saveForm, null, "primary"),
               button(STRINGS.cancel, cancelForm));
    V5.escapeCancels([form, bar], cancelForm);
    changes = V5.unsaved(form, $("account-form-message"), STRINGS.unsaved);
    $("acc-protocol").addEventListener("change", showProtocolFields);
    form.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && event.target.tagName === "INPUT" && event.target.type !== "checkbox") {
        event.preventDefault();
        saveForm();
      }
    });
  }

  function value(id) { return $(id).value.trim(); }

  function showAdvanced(open) {
    $("acc-advanced").hidden = !open;
    $("acc-advanced-toggle").setAttribute("aria-expanded", open ? "true" : "false");
  }

  function showProtocolFields() {
    const iax = Number($("acc-protocol").value) === IAX;
    for (const id of SIP_ONLY) $(id).closest("label").hidden = iax;
  }

  // The form's message follows the state of the account it saved until the form is edited again.
  function showSaved() {
    if (formOpen && editing) showTitle();
    if (!formOpen || !saved || changes.pending) return;
    if (saveFailure) {
      V5.say($("account-form-message"), STRINGS.notSaved(saveFailure), "failed");
      return;
    }
    const account = items(api.accounts).find((a) => sameAccount(a, saved));
    if (!account) return;
    // Saved, an account registers: until its first state comes, that is what it does.
    const state = read(account, "state", 0);
    const words = state === UNKNOWN ? STRINGS.states[REGISTERING] : stateWords(account);
    const ident = read(account, "ident", "");
    // A refusal of the credentials is what the person mends in this form: it says so.
    const text = state === NOT_REGISTERED && refused.has(ident) && reasons.has(ident)
      ? STRINGS.savedRefused(reasons.get(ident)) : STRINGS.saved(words);
    V5.say($("account-form-message"), text, stateKind(state));
  }

  // True when the form holds no unsaved changes; else false, and then() once they are saved
  // or discarded.
  function leaveForm(then) {
    return !formOpen || changes.leave(STRINGS, saveForm, () => {
      base.forget();
      V5.codecForget($("acc-codecs"));
      fill();
    }, then);
  }

  // The account the form shows gone (a client removed it; the person's own removal closed
  // the form already): the form becomes a new account's with the fields as they are, so that
  // "Save account" adds it anew and "Cancel" closes it. Left on the gone account, its Save
  // did nothing, without a word.
  function accountGone(ident) {
    if (!formOpen || !editing || formAccount.ident !== ident) return;
    if (items(api.accounts).some((a) => read(a, "ident", "") === ident)) return;
    editing = null;
    saved = null;
    saveFailure = "";
    base.forget();
    askPassword(true);
    V5.named($("account-form-title"), STRINGS.formTitleEdit, formAccount.name);
    V5.say($("account-form-message"), STRINGS.gone(formAccount.name), "failed");
    formAccount.ident = "";
  }

  // The password field marked as needed, its "unchanged" gone, while the form adds anew an
  // account a client removed: the password went with the account, and one left empty was
  // written empty, the server then refusing it.
  function askPassword(on) {
    passwordAsked = on;
    const input = $("acc-password");
    if (on) input.placeholder = "";
    input.setAttribute("aria-required", on ? "true" : "false");
    const label = input.previousElementSibling;
    const mark = label.querySelector(".needed");
    if (on && !mark) label.append(el("span", { cls: "needed", text: " *", "aria-hidden": "true" }));
    if (!on && mark) mark.remove();
  }

  // opened: where the focus goes back once the form closes (the control that opened it), or
  // undefined to keep the one it had (the form stays on the account it saved).
  function openForm(account, opened) {
    if (!leaveForm(() => openForm(account, opened))) return;
    formOpener = opened === undefined ? formOpener : opened;
    editing = account || null;
    formAccount = { ident: "", name: "" };
    saved = null;
    saveFailure = "";
    changes.clear();
    formOpen = true;
    $("account-form").hidden = false;
    $("account-bar").hidden = false;
    V5.say($("account-form-message"), "");
    base.forget();
    V5.codecForget($("acc-codecs"));
    fill();
    // A first account shows what it needs; an account of an IAX2 server only its fields.
    showAdvanced(false);
    showProtocolFields();
    V5.focusFirst($("account-form"));
  }

  function showTitle() {
    // A removed account reads no name: its heading keeps the last one.
    if (editing && !items(api.accounts).some((a) => sameAccount(a, editing))) return;
    if (editing) formAccount = { ident: read(editing, "ident", ""), name: who(editing) };
    V5.named($("account-form-title"), editing ? STRINGS.formTitleEdit : STRINGS.formTitleAdd, editing ? who(editing) : "");
  }

  // The form's fields as its account is now (a new one's defaults); a field the person edited
  // keeps what they made of it.
  function fill() {
    const account = editing;
    const take = base.take;
    showTitle();
    askPassword(false);
    letGoNewCodecs();
    if (account) {
      take("acc-server", serverOf(account));
      take("acc-user", read(account, "username", ""));
      take("acc-password", "");
      $("acc-password").placeholder = STRINGS.unchanged;
      take("acc-display", read(account, "callerIDName", ""));
      take("acc-auth", read(account, "authenticationUsername", ""));
      take("acc-protocol", read(account, "protocolType", 0));
      take("acc-transport", read(account, "transportType", 0));
      const sip = read(account, "protocolType", 0) !== IAX;
      take("acc-proxy", sip && read(account, "useOutboundProxy", false) ? read(account, "host", "") : "");
      take("acc-expiry", read(account, "registrationExpiryMode", 0) === 1 ? read(account, "registrationExpiryTime", "") : "");
      const stun = read(account, "optionsSTUN", null);
      take("acc-stun", stun ? read(stun, "STUNMode", 1) : 1);
      take("acc-stun-server", stun && read(stun, "host", "") ? read(stun, "host", "") + ":" + read(stun, "port", 3478) : "");
      take("acc-srtp", read(account, "srtpType", 0));
      const zrtp = read(account, "optionsZRTP", null);
      take("acc-zrtp", !!(zrtp && read(zrtp, "enable", false)));
      take("acc-watch", !!read(account, "subscribePresence", false));
      take("acc-publish", !!read(account, "publishPresence", false));
      if (V5.codecEditor) V5.codecEditor($("acc-codecs"), read(account, "codecs", null), "Account codec ");
    } else {
      for (const id of ["acc-server", "acc-user", "acc-password", "acc-display", "acc-auth", "acc-proxy", "acc-expiry",
                        "acc-stun-server"]) take(id, "");
      $("acc-password").placeholder = "";
      take("acc-protocol", 0);
      take("acc-transport", 0);
      take("acc-stun", 1);
      take("acc-srtp", 0);
      take("acc-zrtp", false);
      take("acc-watch", true);
      take("acc-publish", true);
      // The codecs the account will have, which the form's changes go onto once it is made.
      if (V5.codecEditor) V5.codecEditor($("acc-codecs"), holdNewCodecs(), "Account codec ");
    }
    showProtocolFields();
  }

  // fromForm: the focus was in the form when the person asked to close it.
  function closeForm(fromForm) {
    const form = $("account-form"), bar = $("account-bar");
    const inIt = fromForm || focusInForm();
    formOpen = false;
    editing = null;
    saved = null;
    changes.clear();
    form.hidden = items(api.accounts).length > 0 ? true : false;
    bar.hidden = form.hidden;
    if (!form.hidden) openForm(null, null);
    else if (inIt) V5.focusBack(formOpener, $("view-accounts"));
  }

  // The settings of the form onto account (new or edited), then "apply": it registers. Of an
  // account edited, only what the person changed: the rest stays as another writer left it.
  function applySettings(account, all) {
    const edited = (...ids) => all || ids.some(base.edited);
    const display = value("acc-display");
    if (all ? display : edited("acc-display")) write(account, "callerIDName", display);
    // A new account keeps the transport its server or address named unless the person chose one;
    // a choice is one also where it is what the form showed (UDP chosen back after TCP).
    if (base.chosen("acc-transport")) write(account, "transportType", Number($("acc-transport").value));
    const expiry = parseInt(value("acc-expiry"), 10);
    if (edited("acc-expiry") && expiry > 0) {
      write(account, "registrationExpiryMode", 1);
      write(account, "registrationExpiryTime", expiry);
    } else if (edited("acc-expiry")) {
      write(account, "registrationExpiryMode", 0);
    }
    const stun = read(account, "optionsSTUN", null);
    if (stun) {
      if (edited("acc-stun")) write(stun, "STUNMode", Number($("acc-stun").value));
      const server = value("acc-stun-server");
      if (server && edited("acc-stun-server")) {
        const at = server.lastIndexOf(":");
        write(stun, "host", at > 0 ? server.slice(0, at) : server);
        if (at > 0) write(stun, "port", parseInt(server.slice(at + 1), 10) || 3478);
      }
    }
    if (edited("acc-srtp")) write(account, "srtpType", Number($("acc-srtp").value));
    const zrtp = read(account, "optionsZRTP", null);
    if (zrtp && edited("acc-zrtp")) write(zrtp, "enable", $("acc-zrtp").checked);
    if (edited("acc-watch")) write(account, "subscribePresence", $("acc-watch").checked);
    if (edited("acc-publish")) write(account, "publishPresence", $("acc-publish").checked);
    if (!all && V5.codecEdited($("acc-codecs"))) V5.codecApply($("acc-codecs"));
    reasons.delete(read(account, "ident", ""));
    account.apply();
  }

  // The codecs a new account starts with, fetched once and held: the phone builds that list
  // anew at each read (another client's read too), and the form's changes are made on these.
  // Answers them as a list for the codec editor.
  function holdNewCodecs() {
    const list = read(api.accounts, "newAccountCodecs", null);
    for (let i = 0, n = read(list, "count", 0); i < n; i++) {
      const codec = V5.itemAt(list, i, true);
      if (codec) newCodecs.push(codec);
    }
    return { count: newCodecs.length, itemAt: (i, done) => done(i < newCodecs.length ? 0 : 12, newCodecs[i]) };
  }

  function letGoNewCodecs() {
    while (newCodecs.length) V5.unpin(newCodecs.pop());
  }

  // The order and choices of the new account's form ([{ id, selected }], first first) onto
  // the account made from it: the codecs chosen first and the others taken back after, since
  // an account keeps its last codec.
  function copyCodecs(from, to) {
    const chosen = new Map(from.map((c, i) => [c.id, { selected: c.selected, priority: i }]));
    const codecs = items(to).filter((c) => chosen.has(read(c, "id", -1)));
    for (const on of [true, false]) {
      for (const codec of codecs) {
        const wanted = chosen.get(read(codec, "id", -1));
        if (wanted.selected !== on) continue;
        write(codec, "priority", wanted.priority);
        write(codec, "selected", on);
      }
    }
  }

  // Runs a call to the phone; the reason it refused it ("The server ... cannot be taken: ..."),
  // or "" when it did not.
  function refusal(call) {
    try {
      call();
      return "";
    } catch (e) {
      return String((e && e.message) || e);
    }
  }

  // Why the phone would refuse the fields the form is about to write into account (null: the
  // account it is about to add), or "": the server, proxy and user read as "addAccount" or the
  // account's "apply" reads them, with the transport the person chose, and nothing written.
  // Refused at "apply", the form had written the password, the codecs and every other field
  // already, and what it put back was a list of six.
  function refusalOf(account, protocol, user, server, proxy) {
    const transport = base.chosen("acc-transport") ? Number($("acc-transport").value) : -1;
    const args = [protocol, user, server, proxy, transport].concat(account ? [account] : []);
    return refusal(() => api.accounts.checkAccount(...args));
  }

  function saveForm() {
    const server = value("acc-server");
    const user = value("acc-user");
    const message = $("account-form-message");
    if (!server || !user) {
      V5.say(message, STRINGS.needed, "failed");
      return false;
    }
    // A number past its field's range is refused before anything is written, as the fields
    // the phone cannot take are: a new account's every field, an edited one's changes.
    const outOfRange = base.refusedNumber(!editing);
    if (outOfRange) {
      V5.say(message, STRINGS.notSaved(outOfRange), "failed");
      return false;
    }
    // The server's host alone, for the new account's name: without its scheme, parameters or port.
    const host = server.replace(/^sips?:/i, "").replace(/[;?].*$/, "").replace(/:\d+$/, "");
    const password = $("acc-password").value;
    if (editing) {
      const account = editing;
      const edited = base.edited;
      const protocol = Number($("acc-protocol").value);
      // The server's field and the proxy's name other properties for each protocol.
      const moved = edited("acc-protocol");
      const proxy = value("acc-proxy");
      // Checked as the account will hold them: what the person changed, the rest as it is now.
      const why = refusalOf(account, moved ? protocol : read(account, "protocolType", 0),
                            edited("acc-user") ? user : read(account, "username", ""),
                            moved || edited("acc-server") ? server : read(account, "context", ""),
                            moved || edited("acc-proxy") ? proxy
                              : read(account, "useOutboundProxy", false) ? read(account, "host", "") : "");
      if (why) {
        V5.say(message, STRINGS.notSaved(why), "failed");
        return false;
      }
      if (moved) write(account, "protocolType", protocol);
      if (protocol === IAX) {
        if (moved || edited("acc-server")) write(account, "host", server);
      } else {
        if (moved || edited("acc-server")) write(account, "context", server);
        if (moved || edited("acc-proxy")) {
          write(account, "useOutboundProxy", !!proxy);
          write(account, "host", proxy);
        }
      }
      if (edited("acc-user")) write(account, "username", user);
      const auth = value("acc-auth");
      if (edited("acc-auth")) {
        write(account, "useAuthenticationUsername", !!auth);
        write(account, "authenticationUsername", auth);
      }
      if (password) write(account, "password", password);
      // Checked above as "apply" reads them: a refusal here is not expected, and is said.
      const late = refusal(() => applySettings(account, false));
      if (late) {
        V5.say(message, STRINGS.notSaved(late), "failed");
        return false;
      }
      const written = saveAccount();
      $("acc-password").value = "";
      changes.clear();
      saved = account;
      // What it holds now, under the address it was saved at.
      base.forget();
      V5.codecForget($("acc-codecs"));
      fill();
      render();
      showSaved();
      return written;
    }
    // Asked for, the password is given: an empty one was written as the account's.
    if (passwordAsked && !password) {
      V5.say(message, STRINGS.passwordNeeded, "failed");
      return false;
    }
    const protocol = Number($("acc-protocol").value);
    const display = value("acc-display");
    // A transport chosen that the server or user contradicts made an account that then told why
    // it did not register: refused before anything is made.
    const refused = refusalOf(null, protocol, user, server, value("acc-proxy"));
    let made = null;
    const taken = (code, account) => { if (code === 0 && account) made = account; };
    // The user as typed: the server field gives the host, and an address typed in full is
    // read as one.
    const why = refused || refusal(() => api.accounts.addAccount(protocol, display || user + "@" + host, user, password,
                                                                 server, value("acc-proxy"), value("acc-auth"), taken));
    if (why || !made) {
      V5.say(message, why ? STRINGS.notSaved(why) : STRINGS.notAdded, "failed");
      return false;
    }
    // The list's own object of the account, which lives as long as the account does: the form
    // stays on it.
    made = items(api.accounts).find((a) => sameAccount(a, made)) || made;
    if (value("acc-proxy")) write(made, "useOutboundProxy", true);
    if (value("acc-auth")) write(made, "useAuthenticationUsername", true);
    copyCodecs(V5.codecChoices($("acc-codecs")), read(made, "codecs", null));
    const hadDefault = defaultAccount();
    if (!hadDefault || !items(api.accounts).some((a) => sameAccount(a, hadDefault))) {
      write(api.accounts, "defaultAccount", made);
    }
    refusal(() => applySettings(made, true));
    $("acc-password").value = "";
    // The form stays on the new account, so a wrong setting is mended where it was typed.
    changes.clear();
    openForm(made, undefined);
    const written = saveAccount();
    saved = made;
    render();
    showSaved();
    return written;
  }

  function buildPresence() {
    const select = $("my-presence");
    select.setAttribute("aria-label", STRINGS.myPresence);
    for (const [value, text] of STRINGS.presence) select.append(el("option", { value: String(value), text }));
    select.addEventListener("change", () => setPresence(Number(select.value)));
  }

  function setPresence(state) {
    write(api.optionsProfile, "state", state);
    showPresence();
  }

  function showPresence() {
    const state = read(api.optionsProfile, "state", 3);
    const select = $("my-presence");
    if (select.value !== String(state) && STRINGS.presence.some(([v]) => v === state)) select.value = String(state);
    if (V5.tray) V5.tray.presence(state);
  }

  V5.accounts = {
    strings: STRINGS,
    presenceStates: STRINGS.presence,
    setPresence,
    defaultAccount,
    who,
    render,
    reasonOf: (account) => reasons.get(read(account, "ident", "")) || "",
  };

  V5.addView("accounts", {
    init() {
      $("default-state").setAttribute("aria-label", STRINGS.defaultState);
      $("add-account").textContent = STRINGS.addAccount;
      $("accounts-list").setAttribute("aria-label", STRINGS.listLabel);
      $("accounts-list").after(el("div", { id: "accounts-state", role: "status", label: STRINGS.accountsState,
                                           cls: "message" }));
      $("account-form").setAttribute("aria-label", STRINGS.formLabel);
      $("add-account").addEventListener("click", () => openForm(null, V5.opener()));
      buildForm();
      buildPresence();
      V5.on("account", (account, event, error) => {
        const reason = errorText(error);
        const ident = read(account, "ident", "");
        if (reason && ident) {
          reasons.set(ident, reason);
          if (CREDENTIALS_REFUSED.includes(read(error, "layerCode", 0))) refused.add(ident);
          else refused.delete(ident);
        }
        if (event === "removed" && ident) reasons.delete(ident);
        // The form's account removed by another writer: the form says so and keeps what it shows.
        if (event === "removed" && formOpen && ident && ident === formAccount.ident) {
          V5.later("account-gone", () => accountGone(ident));
        }
        if (event === "reg_state" && read(account, "state", 0) === 3 && ident) reasons.delete(ident);
        if (event === "created" || event === "removed") ensureDefault();
        // The edited account changed by another writer: the fields the person left follow it.
        if (event === "updated" && formOpen && sameAccount(account, editing)) {
          V5.later("account-form", () => { if (formOpen && editing) fill(); });
        }
        V5.later("accounts", render);
      });
      // A later write of the options (a client's, another view's) put the form's account on
      // disk, and the list's changes: a failed save's "Not saved" no longer holds.
      V5.on("phone", (event, text) => {
        if (event !== "options_save" || text) return;
        if (saveFailure) saveFailure = "";
        if ($("accounts-state").textContent) V5.say($("accounts-state"), "");
        V5.later("accounts", render);
      });
      V5.on("profile", () => showPresence());
    },
    started() {
      ensureDefault();
      showPresence();
      render();
      $("account-form").hidden = items(api.accounts).length > 0;
      $("account-bar").hidden = $("account-form").hidden;
      if (!$("account-form").hidden) openForm(null, null);
    },
    wanted() { return items(api.accounts).length === 0; },
    show() {
      render();
      V5.focusFirst($("view-accounts"));
    },
    leaving: (go) => leaveForm(go),
    unsaved: () => formOpen && changes.pending,
  });
})();
