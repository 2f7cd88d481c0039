#!/usr/bin/python3
"""An ENet peer over pyenet (ENet's Python binding), for the link's tests.

usage: enet_peer.py exchange PORT MARKER
       enet_peer.py echo PORT

Connects to 127.0.0.1:PORT with two channels.

exchange: sends r0..r9 reliable on channel 0 and u0..u9 unsequenced on
channel 1; reads ten messages beginning with R and ten beginning with U and
prints the channels and texts it got ("reliable 0 R0 ... R9", "unsequenced 1
U0 ... U9", the unsequenced ones sorted); then stops servicing the host for
at least 6.1 s and until the file MARKER exists (at most 15 s), sends "back"
reliable, waits for "bye" and disconnects.

echo: sends every message it gets back on channel 0, reliable, with an "E"
in front, and prints the texts in the order they came; once "end" came it
goes on echoing for 300 ms, then disconnects.

Every wait is bounded; any failure exits with status 1.
"""
import os
import sys
import time

import enet


def fail(why):
    print("fail:", why, flush=True)
    sys.exit(1)


def service_until(host, done, seconds, on_receive=None):
    """Services the host until done() is true; each event goes to the handler."""
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            return False
        event = host.service(5)
        while event is not None and event.type != enet.EVENT_TYPE_NONE:
            if event.type == enet.EVENT_TYPE_RECEIVE and on_receive:
                on_receive(event.channelID, bytes(event.packet.data))
            elif event.type == enet.EVENT_TYPE_DISCONNECT:
                state["disconnected"] = True
            elif event.type == enet.EVENT_TYPE_CONNECT:
                state["connected"] = True
            event = host.check_events()
    return True


state = {"connected": False, "disconnected": False}


def connect(port):
    host = enet.Host(None, 1, 2, 0, 0)
    peer = host.connect(enet.Address(b"127.0.0.1", port), 2)
    if not service_until(host, lambda: state["connected"], 5):
        fail("no connection")
    return host, peer


def leave(host, peer):
    peer.disconnect()
    if not service_until(host, lambda: state["disconnected"], 3):
        fail("no disconnect")


def exchange(port, marker):
    host, peer = connect(port)
    for i in range(10):
        peer.send(0, enet.Packet(b"r%d" % i, enet.PACKET_FLAG_RELIABLE))
        peer.send(1, enet.Packet(b"u%d" % i, enet.PACKET_FLAG_UNSEQUENCED))
    host.flush()
    got = []
    if not service_until(host, lambda: len(got) == 20, 5, lambda ch, data: got.append((ch, data.decode()))):
        fail("got %r" % got)
    reliable = [(ch, t) for ch, t in got if t.startswith("R")]
    unsequenced = sorted((ch, t) for ch, t in got if t.startswith("U"))
    for name, part in (("reliable", reliable), ("unsequenced", unsequenced)):
        channels = ",".join(str(c) for c in sorted(set(ch for ch, _ in part)))
        print(name, channels, " ".join(t for _, t in part), flush=True)
    host.flush()  # the acknowledgements leave before the silence

    start = time.monotonic()
    while time.monotonic() - start < 6.1 or (not os.path.exists(marker) and time.monotonic() - start < 15):
        time.sleep(0.02)
    print("silent %.1f s" % (time.monotonic() - start), flush=True)

    peer.send(0, enet.Packet(b"back", enet.PACKET_FLAG_RELIABLE))
    bye = []
    if not service_until(host, lambda: bye, 5, lambda ch, data: bye.append(data) if data == b"bye" else None):
        fail("no bye")
    leave(host, peer)


def echo(port):
    host, peer = connect(port)
    order = []
    ended = []

    def on_receive(channel, data):
        order.append(data.decode())
        peer.send(0, enet.Packet(b"E" + data, enet.PACKET_FLAG_RELIABLE))
        if data == b"end":
            ended.append(time.monotonic())

    if not service_until(host, lambda: ended, 10, on_receive):
        fail("no end after %r" % order)
    service_until(host, lambda: time.monotonic() - ended[0] > 0.3, 1, on_receive)
    print("order", " ".join(order), flush=True)
    leave(host, peer)


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    scenario, port = sys.argv[1], int(sys.argv[2])
    if scenario == "exchange":
        exchange(port, sys.argv[3])
    elif scenario == "echo":
        echo(port)
    else:
        fail("no scenario " + scenario)


if __name__ == "__main__":
    main()
