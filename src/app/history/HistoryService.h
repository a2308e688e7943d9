// CHistoryService: the phone's history service. Declared here holding nothing and never
// started; the history issue opens the history store on the phone's history path.
#pragma once

class CHistoryService {};
