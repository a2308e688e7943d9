# A held call's STUN keep-alives: the test forks into a network namespace of its own, so it
# has a binary of its own (no engine thread of an earlier test is copied into the child).
vorlan_test(app_glue_stun_hold SOURCES ${CMAKE_CURRENT_LIST_DIR}/StunHoldTest.cpp DEPS app_glue TIMEOUT 180)
