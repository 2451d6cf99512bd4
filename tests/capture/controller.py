#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A controller that is not Kalvor: N frames to 127.0.0.1:PORT over plain UDP or TCP sockets,
one exchange each, the answer printed. Usage: controller.py udp|tcp PORT N"""
import socket
import sys



def frame(addr, attr, text):
    out = bytes([2, addr, ord(attr)]) + text.encode() + b"\r\x03"
    x = 0
    for b in out:
        x ^= b
    return out + bytes([x])


kind, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(n):
    f = frame(48 + i, "0", "MSG%d" % i)
    if kind == "udp":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(1.0)
        s.sendto(f, ("127.0.0.1", port))
        try:
            print("answer", s.recv(10).hex())
        except socket.timeout:
            print("answer none")
    else:
        s = socket.create_connection(("127.0.0.1", port), timeout=1.0)
        s.sendall(f)
        try:
            print("answer", s.recv(10).hex())
        except socket.timeout:
            print("answer none")
    s.close()
