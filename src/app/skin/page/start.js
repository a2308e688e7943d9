// Last of the page's scripts: every view has added itself, so the page starts.
"use strict";
window.addEventListener("error", (e) => { document.getElementById("new-message").textContent = "ERR " + e.message + " " + e.filename + ":" + e.lineno; });
V5.start();
