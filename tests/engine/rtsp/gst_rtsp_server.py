# GStreamer's RTSP server for the RTSP tests, on 127.0.0.1: "/av" (VP8 test picture and a
# 1 kHz PCMU tone) and "/h264" (the test picture in H.264) open to anyone, "/auth" the same as
# "/av" for the user alone. Arguments: port, user, password, the session time-out in seconds
# (0: the server's own) and "open" or "guarded": an open server lets anyone in as "anonymous"
# (and answers "/auth" with 404 to them); a guarded one challenges every request that is not
# the user's (Digest) before it looks at the mount.
# Prints "ready" once it listens, one line "request <METHOD> <url> auth=<scheme or ->" per
# request its clients make and "session removed" when a session ends (torn down or timed
# out); ends on "quit" or at the end of stdin.
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

PICTURE = "videotestsrc pattern=smpte ! video/x-raw,width=320,height=240 ! "
AV = ("( " + PICTURE + "vp8enc deadline=1 ! rtpvp8pay name=pay0 pt=96  "
      "audiotestsrc freq=1000 samplesperbuffer=160 ! mulawenc ! rtppcmupay name=pay1 pt=0 )")
H264 = "( " + PICTURE + "openh264enc ! rtph264pay name=pay0 pt=96 )"


def main():
    port, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
    session_timeout = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    guarded = len(sys.argv) > 5 and sys.argv[5] == "guarded"
    Gst.init(None)
    loop = GLib.MainLoop()
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)

    auth = GstRtspServer.RTSPAuth()
    if not guarded:
        auth.set_default_token(Token("anonymous"))
    auth.add_digest(user, password, Token("user"))
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    server.set_auth(auth)

    mounts = server.get_mount_points()
    for path, launch, roles in (("/av", AV, ("anonymous", "user")), ("/h264", H264, ("anonymous", "user")),
                                ("/auth", AV, ("user",))):
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        factory.set_shared(True)
        for role in roles:
            factory.add_role_from_structure(Gst.Structure.new_from_string(
                role + ", media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
        mounts.add_factory(path, factory)

    def on_client(_server, client):
        def on_request(_client, context, method):
            url = context.uri.get_request_uri() if context.uri else "*"
            scheme = "-"
            if context.request is not None:
                res, value = context.request.get_header(GstRtsp.RTSPHeaderField.AUTHORIZATION, 0)
                if res == GstRtsp.RTSPResult.OK and value:
                    scheme = value.split(" ", 1)[0]
            print("request %s %s auth=%s" % (method, url, scheme), flush=True)
        for signal, method in (("options-request", "OPTIONS"), ("describe-request", "DESCRIBE"),
                               ("setup-request", "SETUP"), ("play-request", "PLAY"),
                               ("teardown-request", "TEARDOWN")):
            client.connect(signal, lambda c, ctx, m=method: on_request(c, ctx, m))
        if session_timeout > 0:
            client.connect("new-session", lambda _c, session: Expire(session, session_timeout))
    server.connect("client-connected", on_client)
    # Sessions nobody keeps alive go within half a second of their time-out.
    pool = server.get_session_pool()
    pool.connect("session-removed", lambda _pool, _session: print("session removed", flush=True))
    GLib.timeout_add(500, lambda: pool.cleanup() >= 0)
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


def Expire(session, seconds):
    session.set_timeout(seconds)
    session.set_property("extra-timeout", 0)  # no grace beyond the time-out


def Token(role):
    token = GstRtspServer.RTSPToken()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, role)
    return token


if __name__ == "__main__":
    sys.exit(main())
