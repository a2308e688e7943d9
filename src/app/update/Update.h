// CUpdate: the application's update check. Declared here holding only its test flag (set
// by the "test-update" command line); the update issue adds the check itself.
#pragma once

class CUpdate {
 public:
  void SetTestFlag() { testFlag_ = true; }
  bool GetTestFlag() const { return testFlag_; }

 private:
  bool testFlag_ = false;  // every check reports a new version; never cleared
};
