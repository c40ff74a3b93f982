#!/usr/bin/env python3
"""Writes the sample mail directory samples/mail/: four stored messages made
up for this project, one of each kind a mail directory holds."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mail")


def header(sender, to, subject, date, orig_node, dest_node, net, attribute):
    def field(text, size):
        return text.encode("ascii").ljust(size, b"\0")
    words = struct.pack("<13H", 0, dest_node, orig_node, 0, net, net, 0, 0, 0, 0, 0,
                        attribute, 0)
    return field(sender, 36) + field(to, 36) + field(subject, 72) + field(date, 20) + words


def message(head, lines, line_end=b"\r"):
    return head + b"".join(line.encode("ascii") + line_end for line in lines) + b"\0"


ECHO_BODY = [
    "AREA:SYSOP.CHAT",
    "\x01MSGID: 2:5020/316 6a1b2c3d",
    "\x01PID: SampleEd 1.0",
    "Hello all,",
    "",
    "the new nodelist is out; remember to compile it before tonight's run.",
    "",
    "--- SampleEd 1.0",
    " * Origin: Sample Point BBS (2:5020/316)",
]

messages = {
    # Echomail as a tosser stores it: the SEEN-BY lines and the path without trailing spaces.
    "1.msg": message(header("Ann Sysop", "All", "Nodelist", "23 Dec 26  01:47:09", 316, 0,
                            5020, 0x0100),
                     ECHO_BODY + ["SEEN-BY: 50/128 5020/32 35 316 462 497",
                                  "SEEN-BY: 5030/1 5040/12",
                                  "\x01PATH: 5020/316 69 144 32"]),
    # Gateway-made echomail: every line ends CR LF.
    "2.msg": message(header("Gate Keeper", "All", "Re: Nodelist", "23 Dec 26  02:10:44", 32,
                            0, 5020, 0x0100),
                     ECHO_BODY[:1] + ["Seen on the gateway too."] + ECHO_BODY[7:] +
                     ["SEEN-BY: 5020/32 316", "\x01PATH: 5020/32"],
                     line_end=b"\r\n"),
    # Already padded: left exactly as it is, time stamp and all.
    "3.msg": message(header("Bob Point", "Ann Sysop", "Re: Nodelist", "23 Dec 26  03:00:00",
                            462, 0, 5020, 0x0100),
                     ECHO_BODY[:1] + ["Thanks!"] + ECHO_BODY[7:] +
                     ["SEEN-BY: 5020/316 462 ", "\x01PATH: 5020/462 "]),
    # Netmail carries no SEEN-BY lines at all.
    "4.msg": message(header("Ann Sysop", "Bob Point", "Your point", "23 Dec 26  04:12:30", 316,
                            462, 5020, 0x0001),
                     ["\x01INTL 2:5020/462 2:5020/316", "Your point number is ready.",
                      "\x01Via 2:5020/316 @20261223.041230"]),
}

os.makedirs(HERE, exist_ok=True)
for name, data in messages.items():
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
