#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a classic pcap of a controller that is not Kalvor talking to signs over UDP and TCP:
frames and answers built here byte by byte, with a bad checksum, an answer to nothing, a
frame left unanswered and a frame without its ETX. Usage: foreign_capture.py OUT.pcap"""
import struct
import sys

STX, ETX, CR, SO, ETB, ACK, NAK = 2, 3, 13, 14, 23, 6, 21


def frame(address, attribute, text, checksum=None):
    body = bytearray()
    for b in text.encode("cp1252"):
        if b == 0x80:
            body.append(ord("$"))
        elif b == ord("|"):
            body.append(ETB)
        elif b > 0x80:
            body += bytes([SO, b - 0x80])
        else:
            body.append(b)
    out = bytes([STX, address, ord(attribute)]) + bytes(body) + bytes([CR, ETX])
    x = 0
    for b in out:
        x ^= b
    return out + bytes([x if checksum is None else checksum])


def ip_checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ipv4(src, dst, proto, payload):
    head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0x4000, 64, proto, 0,
                       bytes(src), bytes(dst))
    head = head[:10] + struct.pack("!H", ip_checksum(head)) + head[12:]
    return b"\x02\0\0\0\0\x02" + b"\x02\0\0\0\0\x01" + b"\x08\x00" + head + payload


def udp(src, sport, dst, dport, data):
    return ipv4(src, dst, 17, struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data)


def tcp(src, sport, dst, dport, seq, ack, data):
    seg = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 0x50, 0x18, 65535, 0, 0) + data
    pseudo = bytes(src) + bytes(dst) + struct.pack("!BBH", 0, 6, len(seg))
    seg = seg[:16] + struct.pack("!H", ip_checksum(pseudo + seg)) + seg[18:]
    return ipv4(src, dst, 6, seg)


def main(path):
    ctl, sign = (10, 1, 1, 1), (10, 1, 1, 2)
    packets = [
        udp(ctl, 50000, sign, 47001, frame(48, "0", "TEST")),
        udp(sign, 47001, ctl, 50000, bytes([ACK])),
        udp(ctl, 50001, sign, 47001, frame(65, "B", "Été|5", checksum=0)),
        udp(sign, 47001, ctl, 50001, bytes([NAK])),
        tcp(ctl, 50002, sign, 47002, 1, 1, frame(49, "A", "TCP")),
        tcp(sign, 47002, ctl, 50002, 1, 1 + len(frame(49, "A", "TCP")), bytes([ACK])),
        tcp(sign, 47002, ctl, 50002, 2, 1 + len(frame(49, "A", "TCP")), bytes([ACK])),
        udp(ctl, 50003, sign, 47001, frame(50, "0", "quiet")),
        # On the port set in the preferences: a frame that stops before its ETX.
        udp(ctl, 50004, sign, 47003, bytes([STX, 48, ord("0")]) + b"CUT"),
    ]
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        t = 1700000000.0
        for i, p in enumerate(packets):
            sec = int(t + i * 0.01)
            usec = int(round((t + i * 0.01 - sec) * 1e6))
            f.write(struct.pack("<IIII", sec, usec, len(p), len(p)) + p)


if __name__ == "__main__":
    main(sys.argv[1])
