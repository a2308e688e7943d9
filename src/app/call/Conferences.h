// CConferences: the phone's conference list. Declared here holding nothing; the conference
// issue builds it.
#pragma once

class CConferences {};
