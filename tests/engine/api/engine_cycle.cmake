# Cost of an engine start-and-stop cycle (built, not run, by CI).
vorlan_bench(engine_cycle SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_cycle_bench.cpp DEPS engine)
