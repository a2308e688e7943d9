# The protocol-independent account entries for an account of the call manager's own protocols.
vorlan_test(engine_other_protocol_accounts SOURCES ${CMAKE_CURRENT_LIST_DIR}/other_protocol_accounts_test.cpp
  DEPS engine engine_iax2 TIMEOUT 60)
