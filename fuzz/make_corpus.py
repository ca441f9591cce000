#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzing harnesses into fuzz/corpus/.

    python3 fuzz/make_corpus.py BUILD/bin/make_packet

The packets come from the project's generator; a few small builders add
the shapes a generated packet never has (zero blocks, negative and
oversized block counts, a message cut short, bodies marked with 0xFF).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
BLOCK = 128


def header(count_field, to="ALL", sender="SOMEONE", subject="Hello", conference=1, status=b" "):
    block = bytearray(b" " * BLOCK)
    block[0:1] = status
    fields = [(1, 7, b"1"), (8, 13, b"03-07-9508:05"), (21, 25, to.encode()), (46, 25, sender.encode()),
              (71, 25, subject.encode()), (116, 6, count_field)]
    for offset, width, text in fields:
        block[offset:offset + width] = text[:width].ljust(width, b" ")
    block[122] = 0xE1
    block[123] = conference & 0xFF
    block[124] = conference >> 8
    block[125] = block[126] = 0
    return bytes(block)


def body(lines, blocks):
    text = b"".join(line + b"\xe3" for line in lines)
    return text.ljust(blocks * BLOCK, b" ")[:blocks * BLOCK]


def colliding_body(variant):
    """Two blocks of text; variants above 0 flip bit 0 of bytes v and v + 32."""
    text = bytearray(body([b"Text of a message that many copies share, word for word."] * 4, 2))
    if variant:
        text[variant] ^= 1
        text[variant + 32] ^= 1
    return bytes(text)


def packet_header():
    return b"Produced by make_corpus".ljust(BLOCK, b" ")


def handmade_messages():
    """Small MESSAGES.DAT images, each with its settings byte first."""
    gateway = [b"From: user@example.org", b"Path: a!b!c", b"Subject: hi", b"", b"Text after headers."]
    seeds = {
        "header_only": (0xFF, packet_header()),
        "zero_and_negative_counts": (0x1F, packet_header() + bytes(BLOCK) + header(b"-3") + header(b"1")),
        "count_past_end": (0x9F, packet_header() + header(b"2") + body([b"hi"], 1) + header(b"9")),
        "marked_body": (0x19, packet_header() + header(b"2") + body([b"\xffSubject: x", b"body"], 1)),
        "gateway_to_alias": (0x7B, packet_header() + header(b"3", to="The Night Owl") + body(gateway, 2)),
        "duplicates": (0x9D, packet_header() + (header(b"2", conference=2) + body([b"same"], 1)) * 3),
        "twit_cut_short": (0x8F, packet_header() + header(b"2") + body([b"ok"], 1) +
                           header(b"4", sender="LOUD MOUTH") + body([b"x"], 1)),
        "all_to_conferences": (0x97, packet_header() + header(b"1", conference=300) +
                               header(b"1", conference=65535, to="all") + header(b"1", conference=9)),
        # Bodies that give one MessageHash (a bit flipped in two bytes 32
        # apart cancels out) but differ: repeats must be found among them.
        "hash_collisions": (0x18, packet_header() + b"".join(
            header(b"3", subject="Same hash") + colliding_body(k) for k in (0, 1, 1, 0, 2, 3, 2, 4, 1, 3))),
        "long_header_line": (0x91, packet_header() + header(b"5") + body([b"From: a@b.c", b"X-Long: " + b"y" * 300,
                                                                          b"", b"text"], 4)),
        # Today's boards: kludge lines at the top, then text, gateway
        # headers, a header block or a long first line.
        "kludge_lines": (0x19, packet_header() + b"".join(header(b"%d" % (blocks + 1)) + body(lines, blocks)
                                                          for lines, blocks in kludge_bodies())),
        # UTF-8 text with LF line ends, gateway mail with CR LF.
        "line_feed_bodies": (0x39, packet_header() + b"".join(header(b"%d" % (len(text) // BLOCK + 2)) +
                                                              text.ljust((len(text) // BLOCK + 1) * BLOCK, b" ")
                                                              for text in line_feed_bodies())),
    }
    return seeds


def todays_board_messages():
    """Bodies of today's boards: the harness's HEADERS.DAT marks every
    message in an odd block UTF-8 (see fuzz/message_pass_case.h), and QWKE
    long-field lines stand at the top of some."""
    konnichiwa = "\u3053\u3093\u306b\u3061\u306f".encode()
    gruesse = "Gr\u00fc\u00dfe".encode()
    long_to = "The Night Owl Of The North Woods"
    messages = [
        (dict(to="The Night Owl"), b"From: owl@woods.example\nPath: a!b\nSubject: " + gruesse + b"\n\nHallo\n"),
        (dict(), b"@MSGID: 1 2\n" + konnichiwa + b"\n" + konnichiwa + b"\n"),
        (dict(to=long_to[:25]), ("To: " + long_to + "\xe3").encode("latin-1") + b"Hello there\xe3"),
        (dict(subject="A subject longer than twe"),
         b"Subject: A subject longer than twenty-five\xe3From: a@b.example\xe3Path: x!y\xe3\xe3Text\xe3"),
        (dict(sender="J\u00fcrgen M\u00fcller"), b"Hallo\n"),  # a twit, in UTF-8
        (dict(to="The Night Owl"), b"Text\r\nwith CR LF\r\n"),
        (dict(), b""),
        (dict(), b"Hello\x00: x\xe3From: a@b.example\xe3"),
    ]
    out = b""
    for fields, text in messages:
        blocks = max(1, (len(text) + BLOCK - 1) // BLOCK) if text else 0
        out += header(b"%d" % (blocks + 1), **fields) + text.ljust(blocks * BLOCK, b" ")
    return out


def kludge_bodies():
    kludges = [b"@MSGID: <5fe1.general@bbs.example>", b"@TZ: c1e0"]
    return [
        (kludges + [b"On 12/24/26, you wrote:", b"> Merry Christmas", b"", b"Thanks."], 1),
        ([b"@VIA: gate"] + [b"From: a@b.example", b"Path: news!gate", b"Subject: hi", b"", b"Text"], 1),
        (kludges + [b"Subject: hi", b"X-Mailer: y", b"\tfolded", b"", b"Text"], 1),
        (kludges + [b"Re: lunch", b"Meet at noon: bring the modem."], 1),
        (kludges + [b"an unwrapped paragraph " * 14, b"Second line"], 3),
    ]


def line_feed_bodies():
    utf8 = "Gr\u00fc\u00dfe aus K\u00f6ln".encode()
    return [
        b"@MSGID: 1\n@TZ: c1e0\n" + utf8 + b"\nZweite Zeile\n",
        b"From: a@b.example\nPath: news!gate\nSubject: " + utf8 + b"\n\n" + utf8 + b"\n",
        b"From: a@b.example\r\nPath: news!gate\r\n\r\nText\r\nMore\r\n",
        b"@MSGID: 2\r\nRe: x\r\n\r\n" + b"w" * 256 + b"\r\nText\r\n",
    ]


def generated_packets(make_packet, work):
    """MESSAGES.DAT and CONTROL.DAT files of generated packets."""
    packets = {}
    for name, count, seed, conferences in [("p12", 12, 1995, 3), ("p20", 20, 7, 4), ("p30", 30, 42, 2)]:
        directory = os.path.join(work, name)
        os.mkdir(directory)
        subprocess.run([make_packet, directory, str(count), str(seed), str(conferences)], check=True)
        with open(os.path.join(directory, "MESSAGES.DAT"), "rb") as f:
            messages = f.read()
        with open(os.path.join(directory, "CONTROL.DAT"), "rb") as f:
            control = f.read()
        with open(os.path.join(directory, "MSGSIEVE.CFG"), "rb") as f:
            config = f.read()
        packets[name] = (messages, control, config)
    return packets


def zipped(members, method=zipfile.ZIP_DEFLATED):
    """A ZIP archive of (name, bytes) members, stamped alike every time."""
    import io
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(1995, 3, 7, 8, 5, 4))
            info.compress_type = method
            archive.writestr(info, data)
    return out.getvalue()


def archive_seeds(packets):
    """Packets as ZIP archives: what the run extracts and strips."""
    messages, control, _ = packets["p12"]
    ndx = b"\x00\x00\x00\x82\x01"
    packet = [("MESSAGES.DAT", messages[:6 * BLOCK]), ("CONTROL.DAT", control), ("PERSONAL.NDX", ndx),
              ("001.NDX", ndx), ("DOOR.ID", b"door")]
    return {
        "packet_deflated": zipped(packet),
        "packet_stored": zipped(packet, zipfile.ZIP_STORED),
        "lower_case_names": zipped([(name.lower(), data) for name, data in packet]),
        # Names that point elsewhere or at a directory, and a repeated one.
        "odd_names": zipped([("../MESSAGES.DAT", b"up"), ("sub/control.dat", control), ("dir/", b""),
                             ("..", b"x"), ("MESSAGES.DAT", messages[:2 * BLOCK]), ("messages.dat", b"again"),
                             ("C:\\001.NDX", ndx)]),
        # Stripping takes every member: pkzip writes the empty archive itself.
        "only_stripped_members": zipped([("MESSAGES.DAT", b"m"), ("002.NDX", ndx)]),
        "empty_archive": b"PK\x05\x06" + bytes(18),
        "cut_short": zipped(packet)[:700],
        # MESSAGES.DAT's stored data no longer matches its CRC.
        "damaged_member": damaged(zipped(packet, zipfile.ZIP_STORED), 30 + len("MESSAGES.DAT") + 8),
    }


def journal_seeds():
    """Journals with the placeholders of fuzz/journal_case.h, each after its two plant bytes."""
    def journal(stage, identity="@ID@", backup=None, files=None, packet="@LOC@", version=2):
        lines = ["MSGSIEVE journal %d" % version, "stage " + stage, "ndxfiles Y", "packet " + packet, "identity " + identity]
        if backup:
            lines.append("backup " + backup)
        lines += files if files is not None else RECORDS
        return ("\n".join(lines) + "\n").encode()
    made = ["made ZIP.LOG", "made CONTROL.DAT", "made MESSAGES.DAT", "made MESSAGES.NEW", "made PERSONAL.NDX",
            "made ZIPLIST.NDX"]
    earlier = b"MSGSIEVE journal 1\nstage %s\nndxfiles Y\npacket @PATH@\n"
    plant_messages, torn, linked, foreign, stripped, backup, symlinked, replaced = (1 << bit for bit in range(8))
    seeds = {
        "passed": (plant_messages, journal("passed")),
        "passed_torn": (plant_messages | torn, journal("passed")),
        "passed_linked_index": (plant_messages | linked, journal("passed")),
        "passed_symlinked_personal": (plant_messages | symlinked, journal("passed")),
        "passed_foreign_list": (plant_messages | foreign, journal("passed")),
        "backed_up_then_stripped": (plant_messages | stripped | backup, journal("backed-up", "@ORIG@", "@BAK@")),
        "stripped": (plant_messages | stripped | backup, journal("stripped", backup="@BAK@")),
        "stripped_torn": (plant_messages | torn | stripped | backup, journal("stripped", backup="@BAK@")),
        "stripped_torn_no_backup": (plant_messages | torn | stripped, journal("stripped")),
        "stripped_then_packed": (plant_messages | backup, journal("stripped", "@STRIPPED@", "@BAK@", [
            "made ZIP.LOG", "file MESSAGES.DAT @PACKEDREC@", "file ZIPLIST.NDX @REC:ZIPLIST.NDX@"])),
        "stripped_then_replaced": (plant_messages | replaced | backup, journal("stripped", "@ORIG@", "@BAK@")),
        "stripped_then_replaced_no_backup": (plant_messages | replaced, journal("stripped", "@ORIG@")),
        "packed": (plant_messages, journal("packed")),
        "started": (plant_messages, journal("started", files=made)),
        "another_packet": (plant_messages, journal("passed", packet="15 /elsewhere/X.QWK")),
        "earlier_stripped": (plant_messages | stripped, earlier % b"stripped"),
        "earlier_backed_up_replaced": (plant_messages | replaced | backup, earlier % b"backed-up"),
        "earlier_passed": (plant_messages, earlier % b"passed"),
        "hostile_names": (plant_messages, journal("packed", files=["made ../OUT/SECRET", "made OUT/SECRET"])),
        "path_with_newlines": (plant_messages, journal("passed", packet="9 /a\nb\nc.QWK")),
        "garbage": (0, b"not a journal \x00\xff\n"),
    }
    # The second byte's plants: a MESSAGES.NEW, a FIFO at 002.NDX, MESSAGES.DAT
    # a copy of the packet's.
    plant_new, fifo_index, messages_of_packet = (1 << bit for bit in range(3))
    more = {
        "next_packet_backed_up": (plant_messages | replaced | backup, plant_new,
                                  journal("backed-up", "@ORIG@", "@BAK@", version=3)),
        "next_packet_started": (plant_messages | replaced, plant_new, journal("started", "@ORIG@", files=made, version=3)),
        "next_packet_copy": (replaced, messages_of_packet, journal("passed", "@ORIG@", version=3)),
        "no_journal_loose": (plant_messages, plant_new, b""),
        "unreadable_loose": (plant_messages, plant_new, b"MSGSIEVE journal 3\nstage \x00\n"),
        "renamed_directory": (plant_messages | backup, 0, journal("backed-up", backup="@BAK@", packet="@OLDLOC@", version=3)),
        "fifo_index": (plant_messages, fifo_index, journal("passed", version=3)),
    }
    seeds = {name: (plant, 0, text) for name, (plant, text) in seeds.items()}
    seeds.update(more)
    return {name: bytes([plant, second]) + text for name, (plant, second, text) in seeds.items()}


RECORDS = ["made ZIP.LOG", "file MESSAGES.DAT @REC:MESSAGES.DAT@", "file PERSONAL.NDX @REC:PERSONAL.NDX@",
           "file 001.NDX @REC:001.NDX@", "file ZIPLIST.NDX @REC:ZIPLIST.NDX@"]


def damaged(archive, at):
    flipped = bytearray(archive)
    flipped[at] ^= 0xFF
    return bytes(flipped)


def headers_seeds():
    """HEADERS.DAT and VOTING.DAT images (the harness takes each as both):
    places that fuzz/headers_case.h makes kept, readdressed (0x280, 0x380),
    deleted (0x80) or no message (0x180); every line end; To keys of every
    form; lines at and over the limit."""
    limit = 65536
    return {
        "empty": b"",
        "crlf_sections": b"; board\r\n\r\n[80]\r\nTo: Long Name\r\n\r\n[100]\r\nSubject: x\r\n[zz]\r\nk: v\r\n",
        "out_of_order": b"[7F80]\nA: b\n[80]\nC: d\n[0]\n[ffffffff]\n[1234]\nlast line",
        "beyond_two_gib": b"[0F78]\nA: b\n[80]\nC: d\n[0]\n[ffffbfff]\n[1234]\nlast lin)e",
        "long_line": b"[80]\n" + b"x" * 70000 + b"\n",
        "lone_cr_sections": b"; board\r[280]\rFrom: Someone\rTo: ALL\r[80]\rTo: gone\r[300]\rto:old\r[poll:1]\r",
        "to_forms": b"[380]\r\nX-To: a\n To: folded\rTox: b\nTo\r\nTO \t= ALL  \r\nTo: second\n"
                    b"[1080]\nFrom: y\n[480]\rTo:\r[300]\nTo: kept\n[7f80]\r\nto: last",
        "voting_sections": b"[poll:orphan]\r\nQ: x\r\n[280]\r\n[poll:abc@vert]\r\nSubject: Best?\r\n\r\n"
                           b"[80]\r\n[vote:1@vert]\r\nIn-Reply-To: <a>\r\n[poll:other]\r\nTo: ALL\r\n"
                           b"[300]\r\n[close:2]\r\n[180]\r\n[vote:x]\r\n[100]\n[vote:y]\n[0]\n[close:z]",
        "limit_crlf": b"[280]\r\nTo: ALL\r\n" + b"y" * limit + b"\r\n[300]\r\n",
        "limit_cr": b"[380]\r" + b"z" * limit + b"\rTo: x\r",
        "limit_at_end": b"[80]\n" + b"v" * limit,
        "one_past_limit_crlf": b"[280]\r\n" + b"x" * (limit + 1) + b"\r\n",
    }


def write(area, name, data):
    directory = os.path.join(CORPUS, area)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    shutil.rmtree(CORPUS, ignore_errors=True)
    work = tempfile.mkdtemp()
    try:
        packets = generated_packets(sys.argv[1], work)
    finally:
        shutil.rmtree(work)

    # Two settings bytes lead each MESSAGES.DAT (see fuzz/message_pass_case.h).
    for name, (messages, _, _) in packets.items():
        for settings in (b"\xbf\x00", b"\x1f\x07", b"\x8a\x0b", b"\x55\x22", b"\x1d\x31"):
            write("message_pass", "%s_%s" % (name, settings.hex()), settings + messages)
    for name, (settings, messages) in handmade_messages().items():
        write("message_pass", name, bytes([settings & 0xBF, 0x01]) + messages)
    # With the harness's HEADERS.DAT (the second byte's top bit).
    todays = packet_header() + todays_board_messages()
    write("message_pass", "todays_board_utf8", b"\x3b\x81" + todays)
    write("message_pass", "todays_board_cp437", b"\x3f\x02" + todays)

    write("configuration", "generated", packets["p12"][2])
    with open(os.path.join(HERE, "..", "examples", "MSGSIEVE.CFG"), "rb") as f:
        write("configuration", "example", f.read())
    configs = {
        "lists_full": b"".join(b"Alias=Name %d\r\nTwit=Twit %d\r\n" % (i, i) for i in range(20)) +
                      b"".join(b"Keep=Header-%02d:\r\n" % i for i in range(32)),
        "values": b"Backup = yellow\nLog=o\nDuplicates=i\nHighlight=+12abc\nPackType=X\nStripmine=b\n"
                  b"Logfile=" + b"L" * 80 + b"\n  ndxfiles= n ; comment\n;Twit=none\nKeep=0123456789abcdefXYZ\n",
        "syntax_error": b"Backup=Y\r\nno equals sign here\r\n",
        "bad_value": b"Highlight=255\r\n",
        "unknown_keyword": b"\tBackup=Y\r\n",
        "long_line": b"Keep=" + b"k" * 300 + b"\r\nAlias=\x1a after the end\r\n",
        "empty_values": b"Logfile=\r\nPacktype=\r\nStripmine=\r\nAlias=\r\nKeep=\r\nTwit=\r\n",
    }
    for name, data in configs.items():
        write("configuration", name, data)

    for name, data in archive_seeds(packets).items():
        write("archive", name, data)

    for name, data in headers_seeds().items():
        write("headers", name, data)

    for name, data in journal_seeds().items():
        write("journal", name, data)

    for name, (_, control, _) in packets.items():
        write("control", "generated_" + name, control)
    lines = [b"BBS", b"City", b"Phone", b"Sysop", b"1,BBS", b"01-01-1995,00:00:00"]
    controls = {
        "six_lines": b"\r\n".join(lines) + b"\r\n",
        "no_conferences": b"\r\n".join(lines + [b"a user name of thirty characters!", b"", b"0", b"0", b"-1"]) + b"\r\n",
        "cut_inside_pairs": b"\r\n".join(lines + [b"user", b"", b"0", b"0", b"3", b"1", b"One", b"2"]) + b"\r\n",
        "odd_numbers": b"\n".join(lines + [b"lower case", b"", b"0", b"0", b"  +2xyz", b"65535", b"A name well over "
                                           b"twenty-two characters", b"0", b"\t \x01", b"65535", b"Again"]) + b"\n",
        "too_many": b"\r\n".join(lines + [b"user", b"", b"0", b"0", b"65536"]) + b"\r\n",
        "ctrl_z": b"\r\n".join(lines + [b"user\x1a", b"", b"0"]) + b"\r\n",
    }
    for name, data in controls.items():
        write("control", name, data)


if __name__ == "__main__":
    main()
