#!/usr/bin/env python3
"""Writes a mail directory of stored echomail messages for timing whole runs.

Each of 1.msg .. N.msg (or, with --names letters, maaaaab.msg, maaaaac.msg,
... : an M and six letters counting in base 26, the same texts) is a 190-byte stored header (from, to, subject and
date NUL-padded to 36, 36, 72 and 20 bytes, then 13 little-endian 16-bit
words) and a text of 0.5 to 6 KB: AREA line, MSGID kludge, body lines of
60-75 bytes, tear line, origin line, 1 to 6 SEEN-BY lines, a PATH line and
a NUL. Lines end with CR. A message picked to need padding has block lines
without a trailing space; every other message has them all padded already.
The same seed gives the same bytes.
"""

import argparse
import os
import random
import struct

WORDS = ("the and that node point echo mail sysop message area net zone link "
         "modem baud session packet tosser nodelist hub boss uplink freq file "
         "archive reply quote week night dial busy connect carrier line").split()
NAMES = ("Ivan Petrov", "Sergey Ivanov", "Alex Smirnov", "Dmitry Kuznetsov",
         "Pavel Popov", "Oleg Sokolov", "All", "Moderator")
AREAS = ("SU.GENERAL", "RU.MODEM", "SU.SYSOP", "MO.JOB", "RU.FIDONET.TODAY")
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def field(text, size):
    data = text.encode("ascii")[: size - 1]
    return data + b"\0" * (size - len(data))


def header(rng, node, net):
    date = "%02d %s %02d  %02d:%02d:%02d" % (
        rng.randint(1, 28), rng.choice(MONTHS), rng.randint(92, 99),
        rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))
    subject = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 5)))
    # timesRead, destNode, origNode, cost, origNet, destNet, destZone,
    # origZone, destPoint, origPoint, replyTo, attribute, nextReply
    words = struct.pack("<13H", 0, 0, node, 0, net, 0, 2, 2, 0, 0, 0, 0x0100, 0)
    data = (field(rng.choice(NAMES), 36) + field(rng.choice(NAMES), 36) +
            field(subject, 72) + field(date, 20) + words)
    assert len(data) == 190
    return data


def body_line(rng):
    target = rng.randint(60, 75)
    line = rng.choice(WORDS).capitalize()
    while len(line) < target:
        line += " " + rng.choice(WORDS)
    return line[:target].rstrip() + "."


def seen_by_lines(rng, count):
    lines = []
    for _ in range(count):
        net = rng.choice((50, 450, 463, 5020, 5030))
        nodes = sorted(rng.sample(range(1, 900), rng.randint(4, 12)))
        lines.append("SEEN-BY: %d/%s" % (net, " ".join(str(n) for n in nodes)))
    return lines


def message_text(rng, node, needs_padding):
    size = rng.randint(512, 6144)
    head = ["AREA:" + rng.choice(AREAS),
            "\x01MSGID: 2:5020/%d %08x" % (node, rng.getrandbits(32))]
    block = seen_by_lines(rng, rng.randint(1, 6))
    block.append("\x01PATH: 5020/%d 52 50/128" % node)
    if needs_padding:
        # At least one line lacks its space; the others may have it already.
        bare = rng.randrange(len(block))
        block = [line if i == bare or rng.random() < 0.5 else line + " "
                 for i, line in enumerate(block)]
    else:
        block = [line + " " for line in block]
    tail = ["--- GoldED 2.50+",
            " * Origin: Station %d (2:5020/%d)" % (node, node)] + block
    fixed = sum(len(line) + 1 for line in head + tail) + 1
    body = []
    while fixed + sum(len(line) + 1 for line in body) < size:
        body.append(body_line(rng))
    text = "\r".join(head + body + tail) + "\r\0"
    return text.encode("latin-1")


def letter_name(number):
    """An m and six letters counting in base 26: 1 is maaaaab."""
    letters = ""
    for _ in range(6):
        number, digit = divmod(number, 26)
        letters = chr(ord("a") + digit) + letters
    return "m" + letters


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--pad-fraction", type=float, default=0.5,
                        help="fraction of messages whose block needs padding")
    parser.add_argument("--names", choices=("numbers", "letters"), default="numbers",
                        help="name the messages 1.msg, 2.msg ... or maaaaab.msg ...")
    parser.add_argument("--out", required=True, help="directory to write into")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    for number in range(1, args.count + 1):
        node = rng.randint(1, 999)
        data = header(rng, node, 5020) + message_text(
            rng, node, rng.random() < args.pad_fraction)
        base = letter_name(number) if args.names == "letters" else str(number)
        with open(os.path.join(args.out, base + ".msg"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
