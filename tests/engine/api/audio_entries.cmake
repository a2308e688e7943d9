vorlan_test(engine_api_audio_entries
  SOURCES audio_entries_test.cpp
  DEPS engine engine_audio TIMEOUT 120)
