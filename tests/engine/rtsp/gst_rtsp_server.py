# GStreamer's RTSP server for the RTSP tests, on 127.0.0.1: "/av" (VP8 test picture and a
# 1 kHz PCMU tone) open to anyone, "/auth" the same behind a user and password (Digest).
# Arguments: port, user, password. Prints "ready" once it listens and one line
# "request <METHOD> <url>" per request its clients make; ends on "quit" or at the end of stdin.
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

PIPELINE = ("( videotestsrc pattern=smpte ! video/x-raw,width=320,height=240 ! vp8enc deadline=1 ! "
            "rtpvp8pay name=pay0 pt=96  audiotestsrc freq=1000 ! mulawenc ! rtppcmupay name=pay1 pt=0 )")


def main():
    port, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
    Gst.init(None)
    loop = GLib.MainLoop()
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)

    auth = GstRtspServer.RTSPAuth()
    allowed = Token("user")
    anonymous = Token("anonymous")
    auth.set_default_token(anonymous)
    auth.add_digest(user, password, allowed)
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    server.set_auth(auth)

    mounts = server.get_mount_points()
    for path, role in (("/av", "anonymous"), ("/auth", "user")):
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(PIPELINE)
        factory.set_shared(True)
        factory.add_role_from_structure(Gst.Structure.new_from_string(
            role + ", media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
        mounts.add_factory(path, factory)

    def on_client(_server, client):
        def on_request(_client, context, method):
            url = context.uri.get_request_uri() if context.uri else "*"
            print("request %s %s" % (method, url), flush=True)
        for signal, method in (("options-request", "OPTIONS"), ("describe-request", "DESCRIBE"),
                               ("setup-request", "SETUP"), ("play-request", "PLAY"),
                               ("teardown-request", "TEARDOWN")):
            client.connect(signal, lambda c, ctx, m=method: on_request(c, ctx, m))
    server.connect("client-connected", on_client)
    if server.attach(None) == 0:
        print("failed to listen", flush=True)
        return 1

    def read_stdin():
        for line in sys.stdin:
            if line.strip() == "quit":
                break
        GLib.idle_add(loop.quit)
    threading.Thread(target=read_stdin, daemon=True).start()
    print("ready", flush=True)
    loop.run()
    return 0


def Token(role):
    token = GstRtspServer.RTSPToken()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, role)
    return token


if __name__ == "__main__":
    sys.exit(main())
