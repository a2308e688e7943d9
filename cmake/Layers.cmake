# The library layers of Vorlan5, bottom first (cmake/LayerCheck.cmake checks every link
# against them at the end of configuration). A library links its own layer or lower ones;
# the engine's components are stacked one per layer where one builds on another, so that
# for instance the SIP side never links the MSRP side that runs over it.
include(${CMAKE_CURRENT_LIST_DIR}/LayerCheck.cmake)

vorlan_layer(base utils_base utils_security utils_device utils_http utils
             platform_identity platform_alsa_mixer platform_audio_hotplug platform_session platform_trust
             platform_proxy platform_phone_numbers platform_curl_library
             platform_codec_libraries platform_lazy_library platform_ldap_library
             platform_srtp_library platform_sound_libraries)
vorlan_layer(sip_base sip_base)
vorlan_layer(protocols sip rtp zrtp msrp iax2)
vorlan_layer(engine_core engine_core)
vorlan_layer(engine_services engine_codec engine_net engine_audio engine_narvio engine_video)
vorlan_layer(engine_media engine_neteq engine_audio_processing engine_audio_device)
vorlan_layer(engine_rtp engine_rtp)
vorlan_layer(engine_video_stream engine_video_stream)
vorlan_layer(engine_call engine_call)
vorlan_layer(engine_sip engine_sip engine_iax2 engine_rtsp)
vorlan_layer(engine_msrp engine_msrp)
vorlan_layer(engine engine)
# The service layer under the contact and history stores: links utils and Debian's libraries only.
vorlan_layer(xservice xservice_common xservice_query xservice_contact xservice_history)
vorlan_layer(app app_framework)
