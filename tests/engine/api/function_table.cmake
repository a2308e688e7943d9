# The engine function table and its entry frame.
vorlan_test(engine_function_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/function_table_test.cpp DEPS engine TIMEOUT 60)
