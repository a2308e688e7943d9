// The shipped page: the least that makes the window a usable phone, through the binding's
// root object "vorlanAPI" only. Accounts with their registration state, a number field that
// calls on the chosen account, the calls with answer, hold, DTMF and hang-up, and the ring of
// an incoming call.
"use strict";

const api = window.vorlanAPI;
const ACCOUNT_STATES = ["unknown", "not registered", "registering", "registered", "waiting for network",
                        "unregistering", "cancelling"];
const CALL_STATES = ["unknown", "dialing", "ringing", "early media", "connected", "disconnected"];
let ringing = null;  // the incoming call on show
// What each list shows now: a list is drawn again only when this changes, so a click never
// lands on a button that is being replaced.
const shown = { accounts: null, calls: null };

function $(id) { return document.getElementById(id); }

function button(text, cls, action) {
  const b = document.createElement("button");
  b.textContent = text;
  b.className = cls;
  b.addEventListener("click", action);
  return b;
}

// The items of a list object ("accounts", "calls") in order.
function items(list) {
  const out = [];
  const count = list.count;
  for (let i = 0; i < count; i++) {
    list.itemAt(i, (code, item) => { if (code === 0 && item) out.push(item); });
  }
  return out;
}

function describeAccount(account) {
  return account.username + "@" + account.host + ": " + (ACCOUNT_STATES[account.state] || account.state);
}

function describeCall(call) {
  let text = (call.isIncoming ? "from " : "to ") + (call.name || call.phone) + ": " +
             (CALL_STATES[call.state] || call.state);
  if (call.isHold) text += ", held";
  if (call.isRemoteHold) text += ", held by the other side";
  return text;
}

function renderAccounts() {
  const accounts = items(api.accounts);
  const text = accounts.map(describeAccount).join("\n");
  if (text === shown.accounts) return accounts;
  shown.accounts = text;
  const list = $("accounts");
  list.replaceChildren();
  const select = $("call-account");
  const chosen = select.selectedIndex;
  select.replaceChildren();
  accounts.forEach((account, index) => {
    const row = document.createElement("div");
    row.className = "row account";
    const text = document.createElement("span");
    text.className = "text";
    text.textContent = describeAccount(account);
    row.append(text, button("Register", "b1", () => { account.register(); render(); }),
               button("Remove", "b2", () => { api.accounts.removeAccount(account); render(); }));
    list.append(row);
    const option = document.createElement("option");
    option.textContent = account.username + "@" + account.host;
    option.value = String(index);
    select.append(option);
  });
  if (chosen >= 0 && chosen < accounts.length) select.selectedIndex = chosen;
  return accounts;
}

function renderCalls() {
  const calls = items(api.calls);
  const text = calls.map((call) => describeCall(call) + (call.isEstablished ? "+" : "")).join("\n");
  if (text === shown.calls) return calls;
  shown.calls = text;
  const list = $("calls");
  list.replaceChildren();
  for (const call of calls) {
    const row = document.createElement("div");
    row.className = "row call";
    const text = document.createElement("span");
    text.className = "text";
    text.textContent = describeCall(call);
    row.append(text);
    if (call.isIncoming && !call.isEstablished) row.append(button("Answer", "b1", () => { call.accept(false); }));
    row.append(button(call.isHold ? "Resume" : "Hold", "b2", () => {
      if (call.isHold) call.unhold(); else call.hold();
    }));
    row.append(button("Hang up", "b3", () => { call.hangup(); }));
    list.append(row);
  }
  return calls;
}

function render() {
  $("state").textContent = "Phone: " + (api.isStarted ? "started" : "not started");
  renderAccounts();
  renderCalls();
  const banner = $("incoming");
  if (ringing && (ringing.isEstablished || ringing.isHangup || ringing.isDisconnected)) ringing = null;
  banner.hidden = !ringing;
  if (ringing) $("incoming-text").textContent = "Incoming call from " + (ringing.name || ringing.phone);
}

// The call DTMF goes to: the connected one, else the first.
function activeCall() {
  const calls = items(api.calls);
  return calls.find((call) => call.isEstablished && !call.isHold) || calls[0] || null;
}

function addAccount() {
  const server = $("server").value.trim();
  const user = $("user").value.trim();
  if (!server || !user) return;
  const host = server.replace(/:\d+$/, "");
  api.accounts.addAccount(0, user, user + "@" + host, $("password").value, "", server, "", (code, account) => {
    if (code === 0 && account) account.apply();
  });
  $("password").value = "";
  render();
}

function placeCall() {
  const number = $("number").value.trim();
  const accounts = items(api.accounts);
  const account = accounts[$("call-account").selectedIndex];
  if (!number || !account) return;
  account.createCall(number, false, 0, () => render());
}

function buildKeypad() {
  const keys = "123456789*0#";
  const pad = $("keypad");
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    // The tone's event number: 0 to 9 for the digits, 10 for "*", 11 for "#".
    const event = key === "*" ? 10 : key === "#" ? 11 : Number(key);
    const b = button(key, "key", () => {
      const call = activeCall();
      if (call) call.sendTone(event);
    });
    b.style.left = (i % 3) * 44 + "px";
    b.style.top = Math.floor(i / 3) * 42 + "px";
    pad.append(b);
  }
}

function start() {
  if (!api) {
    $("state").textContent = "Phone: not reachable";
    return;
  }
  buildKeypad();
  $("add-account").addEventListener("click", addAccount);
  $("place-call").addEventListener("click", placeCall);
  $("number").addEventListener("keydown", (event) => { if (event.key === "Enter") placeCall(); });
  $("incoming-answer").addEventListener("click", () => { if (ringing) ringing.accept(false); });
  $("incoming-reject").addEventListener("click", () => { if (ringing) ringing.hangup(); });
  // The shell asks to quit: once the page has done what it must, the phone ends.
  api.registerCallback("phone", (event) => { if (event === "shutdown") api.shutdown(); });
  api.registerCallback("account", () => render());
  api.registerCallback("call", (call, event) => {
    if (event === "incoming") ringing = call;
    render();
  });
  if (!api.isStarted) api.start();
  render();
  // States that change without an event of ours (durations, the engine's own steps).
  setInterval(render, 1000);
}

start();
