// The reference's protocol part: the JSON-RPC methods, object ids and values, the callbacks
// and the error answers, with the codes of the server's own table and its texts as the
// server builds them.
#include <string>

#include "ApiReference.h"
#include "app/rpc/JSONRPCMessages.h"

namespace apidoc {
namespace {

std::string Code(int code) { return std::to_string(code); }

}  // namespace

std::string ProtocolText() {
  std::string t;
  t += "# Vorlan5 JSON-RPC API\n\n"
       "Written by `tools/apidoc` from the API classes of the build; do not edit by hand. After a change to an API "
       "class run `build/release/tools/apidoc/apidoc --write docs/api.md`; the test `api_reference` fails while "
       "this file differs from what the classes give.\n\n";

  t += "# Connection\n\n"
       "`Vorlan5 --start-as-rpc-api-server` (`bash scripts/run.sh`) serves JSON-RPC 2.0 over WebSocket on TCP "
       "port 25000 of every local IPv4 address (\"port\" in the section \"rpc_api\" of `Config.xml`). A browser "
       "asks for the subprotocol \"text\". Each message is one text frame of UTF-8 (a message that is not UTF-8 "
       "ends the connection with the close status 1007) of at most 1 MiB (1,048,576 bytes, its frames "
       "together): a longer message, one long text in it too, ends the whole connection with the close status "
       "1009. The server writes its messages as JSON indented by two spaces. Requests of one connection are run one at a time, in order, on the "
       "phone's application thread.\n\n";

  t +=
      "# Values\n\n"
      "| API value | JSON |\n|---|---|\n"
      "| integer | a JSON integer; as a param one no 64-bit integer can hold (2^63 and more, below -2^63), "
      "like a real no double can (1e400), is answered -32602 |\n"
      "| boolean | `true`, `false` |\n"
      "| string | a JSON string |\n"
      "| number (real) | a JSON real in a result or a callback's params; a value JSON cannot hold (NaN, "
      "infinity) is written as `null`. As a param a real is no value: it comes as empty |\n"
      "| object | `{\"type\":\"scriptObject\",\"scriptObject\":N}` |\n"
      "| empty | `{\"type\":\"empty\"}` in a result; not written in a callback's params (the arguments after it "
      "move forward); as a param, `null`, a real, an array or any object that is no object reference |\n\n"
      "An object id N is the object's own number: the same for every connection, valid while the object "
      "lives (afterwards \"Invalid API object.\"), and never the number of another object while the program "
      "runs. A client passes it back as it came. A client's own "
      "handles for callbacks are objects too, with numbers of the client's choosing: the server never reads "
      "them, it only sends them back as the first param of each \"callback\" request.\n\n";

  t += "# Methods\n\n"
       "| method | params | result |\n|---|---|---|\n"
       "| \"authenticate\" | [token (string)] | `true` when this token or an earlier one of the connection is "
       "one of the access tokens of `Config.xml`, else `false`. The only method a connection may call before "
       "it authenticated |\n"
       "| \"getRootObject\" | none | the root object (class [Phone](#phone)) |\n"
       "| \"get\" | [object, name] | the value of the constant or property |\n"
       "| \"set\" | [object, name, value] | the value as the property took it, as a \"get\" reads it then: "
       "a value of another type is taken as the property's type reads it (an integer reads a string or empty "
       "as 0, and a real number, `null` and an array arrive as empty: \"set\" 1.5 stores 0; a boolean reads a number other than 0 as `true`, a string or empty as `false`; a string reads "
       "anything but a string as `\"\"`); a property whose values are constants takes only one of them "
       "(error 5 otherwise). A property whose setting starts something (the profile's \"state\") answers "
       "the value given: \"get\" reads where it has got to |\n"
       "| \"execute\" | [object, method name, argument...] | the method's result; `{\"type\":\"empty\"}` when "
       "the method gives none |\n"
       "| \"listProperties\" | [object] | the names of the constants (by name), then of the properties (by "
       "name) |\n"
       "| \"listMethods\" | [object] | the names of the methods (by name) |\n\n"
       "A request: `{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get\",\"params\":[{\"type\":\"scriptObject\","
       "\"scriptObject\":N},\"isStarted\"]}`; its answer carries the same \"id\" and \"jsonrpc\" and either "
       "\"result\" or \"error\" (`{\"code\":C,\"message\":\"...\"}`). Params beyond those listed are ignored, "
       "except by \"execute\", which passes them on. The id is an integer or a non-empty string.\n\n";

  t += "# Callbacks\n\n"
       "The server sends the client requests of its own: `{\"id\":\"<generated>\",\"jsonrpc\":\"2.0\","
       "\"method\":\"callback\",\"params\":[handle, argument...]}`, where handle is what the client gave: to "
       "the root object's \"registerCallback\" for a named callback (see [Named callbacks](#named-callbacks)), "
       "to a method that answers through a callback (\"addAccount\", \"createCall\", \"itemAt\", ...), or to an "
       "object's \"setChangeCallback\". The texts below write a callback's arguments, those after the handle, in "
       "parentheses: \"(0, the call)\" comes as `[handle, 0, {\"type\":\"scriptObject\",\"scriptObject\":N}]`. "
       "An empty argument is not written, so a failure's \"(12)\" or \"(1)\", which the phone hands over with an "
       "empty object, comes as `[handle, 12]` or `[handle, 1]`.\n\n"
       "- The client answers each one with `{\"jsonrpc\":\"2.0\",\"id\":<the same id>,\"result\":null}` (the "
       "result is not read). Until then the phone waits: at most \"callback_timeout\" of the section "
       "\"rpc_api\" (2000 ms by default), then it closes the connection.\n"
       "- A callback fired while a request of the client runs comes before that request's answer: a method "
       "that answers through a callback (\"addAccount\", \"createCall\") sends the callback first, then its "
       "result.\n"
       "- While a callback waits, the server reads on: its answer may come behind any number of requests. "
       "The rule of one connection: its requests run in the order read, one at a time; while one of its "
       "callbacks waits, every request of it not yet run, sent before the callback came or after, runs inside "
       "the wait and is answered as it runs, so a client may wait for the answer of any request it sent before "
       "it answers the callback. A request that answers later (an \"analyzeFile\" of a large file, a "
       "\"processData\" once its list is whole, see [CSV contact import](#csv-contact-import)) sends its "
       "answer as soon as it has it, inside a wait too, and the requests sent behind it wait for that "
       "answer, then run. Answers may so come in another order than the requests (the \"id\" tells which "
       "is which); while no callback waits, they come in the order sent, but for the errors the server "
       "answers as it reads a request, before it runs: -32700, -32600, -32601 \"Method not found\" and "
       "-32602 for a text or a number no value can take come at once, ahead of the answers still "
       "outstanding of requests sent before them (during a 0.3 s \"analyzeFile\", about 250 ms ahead of "
       "it). A request run so may fire a callback of its own, which waits inside the first; the client may "
       "answer them in any order. An answer to an id no callback waits for closes the connection.\n"
       "- While a callback waits the phone answers no other client: its application thread waits for this "
       "one, running only its requests. So each callback costs every other client its answer time: an event "
       "goes to each client registered for it in turn, and holds the others for the answer time of each (an "
       "\"apply\" whose 5 callbacks a client answers 1 s late leaves every other client unanswered 5 s), and "
       "waits nested in one another end last in, first out, across the connections: a wait answered returns "
       "only once every wait begun inside it, of any client, has. 10 clients registered for "
       "\"phone\", each sending 16 \"saveOptions\" (each save a callback to each of the ten) while each "
       "answers every callback in 50 ms, see their first answer after about 37 s, and a bystander's one "
       "\"get\" is answered after 55 to 73 s; with 40 such clients nothing is answered in 240 s. That is "
       "how callbacks work: a client that registers only the callbacks it reads and answers them at once "
       "costs the others least. The bounds "
       "below hold what one client's unanswered callbacks cost to one \"callback_timeout\" each, and keep "
       "them from costing another client its connection. The log line that closes a connection names the "
       "bound it hit.\n"
       "  - A callback not answered within \"callback_timeout\" closes the connection with status 1008 "
       "\"Callback not answered in time\" (the request whose call fired it is answered first, with error 2). "
       "A callback fired inside the wait of an unanswered one of the same connection ends by that one's "
       "deadline, however deep they nest, while that one is unanswered; once it is answered the nested one "
       "has its own \"callback_timeout\" from its sending, so a client that answers every callback within "
       "\"callback_timeout\" is never closed for it.\n"
       "  - Waits of one connection run its requests nested at most 16 deep: the 17th wait nested in the "
       "connection's own runs none of them until it ends (its callback is answered as any other). Each "
       "connection counts its own; whatever the connections, a wait begun with less than 2 MiB of the "
       "application thread's stack left runs none either.\n"
       "  - What a connection sends while its callback waits is held to 4 MiB (4,194,304 bytes) of requests "
       "not yet run, kept as their texts and each counted as its text and 64 bytes: past that the connection is "
       "closed with status 1008 \"Too much sent while a callback waits\". Once they have run, the memory "
       "they took goes back, the connection open.\n"
       "- An object a callback hands over (an \"itemAt\" item, a new contact or contact phone, a text message, a "
       "history detail, ...) is held by the phone only while the callback runs, unless something else of the "
       "phone holds it: the server keeps no reference for a remote client. A client that wants to use it later "
       "pins it with the root object's \"activeObjects\" \"addObject\" before it answers the callback, and lets "
       "it go with \"removeObject\"; otherwise the object may be gone and its id answers \"Invalid API "
       "object.\".\n"
       "- What the phone keeps for one connection, its pins (\"addObject\"), history filters (\"addFilter\"), "
       "audio players (\"addPlayer\"), CSV imports (\"createContactCSVImport\") and the text messages the "
       "\"contact\" events handed it, is bounded: at most "
       "\"max_held_objects\" of the section \"rpc_api\" together (16384 by default; 16 to 1048576), for "
       "connections opened after it was loaded. At the bound each of these calls is answered with error 6 and "
       "makes nothing (no callback either), and a text message an event hands over is held for that "
       "callback's run only; each one let go (\"removeObject\", \"removeFilter\", \"removePlayer\", an "
       "import's or a text message's \"release\") frees a place. When the connection ends, all it still holds "
       "is let go.\n\n"
       "# Options\n\n"
       "A change of an option through \"set\" or a method acts on the running phone at once or at the group's "
       "\"apply\" (\"applyOptions\" for all). It lasts after a restart only once the options are saved to "
       "`Config.xml`: by \"saveOptions\", or by the saves the phone makes itself (\"removeAccount\", a change "
       "of the profile's state, a provisioned account, the transcription service's sign-in). A change that was "
       "never saved is gone at the next start.\n\n";

  const struct {
    int code;
    const char* message;
    const char* when;
  } errors[] = {
      {eJSONRPCParseError, "(none: `\"error\": -32700`, with `\"id\": null`)",
       "the text is no JSON object, a batch, a notification (no \"id\"), or an invalid request without a usable "
       "id"},
      {eJSONRPCInvalidRequest, "\"Invalid request received.\" followed directly by the method text",
       "an invalid request with an integer or non-empty string id (\"jsonrpc\" not \"2.0\", no method)"},
      {eJSONRPCMethodNotFound, "\"Method not found - \" followed by the method", "an unknown method (case counts), once the connection has authenticated"},
      {eJSONRPCInvalidParams, "\"Invalid argument count.\"", "fewer params than the method needs"},
      {eJSONRPCInvalidParams, "\"Invalid argument type.\"",
       "a param of the wrong type (token a string; object an object; name a string), or a request whose "
       "strings carry an escape no text can take (`\\u0000`, a lone surrogate such as `\\ud800`) or whose "
       "numbers no value can hold (an integer of 2^63 and more or below -2^63, a real beyond a double such as "
       "1e400), whatever the property or argument; in its id, the answer is -32700"},
      {eJSONRPCInvalidParams, "\"Invalid API object.\"", "the object id names no live object"},
      {eJSONRPCAccessDenied, "\"Access denied.\"",
       "any method but \"authenticate\" before an accepted token, known or not: a client that has not "
       "authenticated cannot tell which methods exist"},
      {eJSONRPCExecuteFailed,
       "\"Error executing method : \" followed by the method's reason where it gives one (else the text ends "
       "there: a method that ran answers with its result)",
       "\"execute\": no such method, or the method failed; a call's \"hold\" and \"unhold\" refused for a "
       "reason of the call's (see [Call](#call)); a number one past the range of an integer argument (2^32+5 "
       "for \"sendTone\", 2^31 for \"setWindowSize\", 2 for the contact list's \"filter\" favourites flag), "
       "read so for every integer argument the tables below list before the method runs: the method does "
       "nothing, and the reason names the argument by its place and the range, \"argument 1 must be a whole "
       "number from -2147483648 to 2147483647\" (a list's index takes any 64-bit number, one past the list "
       "answered as the method says)"},
      {eJSONRPCRootBindingNotFound, "\"Root binding not found.\"", "\"getRootObject\" while the phone has no root"},
      {eJSONRPCGetterFailed, "\"Failed to execute getter : \" followed by the getter's error text",
       "\"get\": no constant or property of that name (the text ends after \"Failed to execute getter : \"), or "
       "the property cannot be read"},
      {eJSONRPCSetterFailed,
       "\"Could not set the value\"; with a \"data\" text beside it when the property says why it refused",
       "\"set\": no property of that name (constants cannot be set), a read-only property, or a value the "
       "property refuses (a codec's \"selected\" set true for a codec the engine cannot use, or false for an "
       "account's last selected codec: \"data\" names the codec and why; a value that is none of the "
       "constants a property takes, such as 3 or \"ipv6\" for \"IPVersionPreference\" or 99, 2^31 or \"1\" "
       "for \"recordFormat\", every setting stored as a text of its table alike: \"data\" lists them, "
       "\"the value must be one of 0 (auto), 1 (ipv4), 2 (ipv6)\"; a number an integer property cannot hold, "
       "such as 2^31 or 2^32+5 for \"autoAway\": \"data\" names the range, \"the value must be a whole number "
       "from -2147483648 to 2147483647\"; \"startWithOS\" set true while a folder the autostart entry "
       "relies on is a link or others may write it, and a \"recordPath\" the recordings cannot use: \"data\" "
       "says why)"},
      {eJSONRPCLimitReached,
       "\"Limit reached: this connection holds N objects (pins and kept filters, players and imports); let some "
       "go first\", N the bound",
       "\"execute\" of \"addObject\", \"addFilter\", \"addPlayer\" or \"createContactCSVImport\" while the "
       "connection holds as many as \"max_held_objects\""},
  };
  t += "# Errors\n\n| code | message | when |\n|---|---|---|\n";
  for (const auto& e : errors) t += "| " + Code(e.code) + " | " + e.message + " | " + e.when + " |\n";
  t += "\nA method that ran answers with a \"result\" even when it refused its arguments: its result code (2, 3, "
       "...) says so.\n\n"
       "Where an answer or the log shows a method name, a name longer than 64 characters is cut after the "
       "64th and ends in \"…\".\n\n";
  return t;
}

}  // namespace apidoc
