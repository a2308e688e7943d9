// Last of the page's scripts: every view has added itself, so the page starts.
"use strict";
V5.start();
