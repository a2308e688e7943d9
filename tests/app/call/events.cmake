# The call's engine, media and video events and its automatic answer, on the recording
# function table.
vorlan_test(app_call_events SOURCES ${CMAKE_CURRENT_LIST_DIR}/CallEventsTest.cpp DEPS app_call TSAN)
