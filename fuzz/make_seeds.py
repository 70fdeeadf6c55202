#!/usr/bin/python3
"""Seed corpora for the fuzz targets, taken from the tests: the string literals of the test files
that exercise each parser (decoded as the compiler would), for the ZIP and PDF readers small
archives and documents built from those literals the way the tests build theirs, and for the IMAP
readers responses longer than their line limit.

Usage: make_seeds.py CORPUS_DIR   (one folder per target; seeds are added beside what earlier
                                   runs found, which stays)
"""
import hashlib
import io
import os
import re
import sys
import zipfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SOURCES = {
    "xml_fuzz": ["tests/office/zip_xml_test.cpp", "tests/office/tables_test.cpp", "tests/office/documents_test.cpp"],
    "pdf_fuzz": ["tests/office/pdf_test.cpp", "tests/support/pdf_maker.h"],
    "table_fuzz": ["tests/office/tables_test.cpp", "tests/office/documents_test.cpp"],
    "json_record_fuzz": ["tests/common/json_record_test.cpp", "tests/common/json_reader_test.cpp"],
    "sse_fuzz": ["tests/providers/http_model_test.cpp", "tests/shell/window_turn_support.h"],
    "stream_fuzz": ["tests/agents/stream_parsers_test.cpp"],
    "mdgraph_fuzz": ["tests/vemora/markdown_test.cpp", "tests/vemora/mdgraph_test.cpp"],
    "date_fuzz": ["tests/vemora/recall_date_windows_test.cpp", "tests/vemora/dates_test.cpp"],
    "mime_fuzz": ["tests/mail/mime_test.cpp", "tests/mail/headers_test.cpp", "tests/mail/read_message_test.cpp",
                  "tests/mail/mime_fuzz_seeds_test.cpp"],
    "hub_stream_fuzz": ["tests/agent_link/hub_stream_test.cpp", "tests/agent_link/hub_client_test.cpp",
                        "tests/agent_link/envelope_test.cpp"],
    "imap_response_fuzz": ["tests/mail/inbox_test.cpp", "tests/mail/protocol_test.cpp"],
    "seals_fuzz": ["tests/persona/seals_test.cpp"],
    "agent_rpc_fuzz": ["tests/agents/acp_adapter_test.cpp", "tests/agents/codex_app_server_test.cpp",
                       "tests/agents/jsonrpc_test.cpp", "tests/agents/permission_bridge_test.cpp"],
    "persona_meta_fuzz": ["tests/persona/meta_test.cpp", "tests/persona/loader_test.cpp",
                          "tests/persona/persona_fixture.cpp"],
    "mail_lines_fuzz": ["tests/mail/protocol_test.cpp", "tests/mail/inbox_test.cpp", "tests/mail/send_test.cpp"],
    "office_request_fuzz": ["tests/office_tools/protocol_test.cpp", "tests/office_tools/program_test.cpp"],
}

RAW = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
PLAIN = re.compile(r'(?<![A-Za-z0-9_])(?:u8)?"((?:[^"\\\n]|\\.)*)"')


def decode_plain(body):
    out = bytearray()
    i = 0
    simple = {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", '"': b'"', "'": b"'", "\\": b"\\", "?": b"?",
              "a": b"\a", "b": b"\b", "f": b"\f", "v": b"\v"}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        e = body[i + 1] if i + 1 < len(body) else ""
        if e == "x":
            m = re.match(r"[0-9A-Fa-f]{1,2}", body[i + 2:])
            out.append(int(m.group(0), 16) if m else 0)
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in ("u", "U"):
            n = 4 if e == "u" else 8
            try:
                out += chr(int(body[i + 2:i + 2 + n], 16)).encode("utf-8", "surrogatepass")
            except ValueError:
                pass
            i += 2 + n
        else:
            out += simple.get(e, e.encode())
            i += 2
    return bytes(out)


def literals(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        text = f.read()
    found = [m.group(2).encode() for m in RAW.finditer(text)]
    found += [decode_plain(m.group(1)) for m in PLAIN.finditer(RAW.sub("", text))]
    return [b for b in found if len(b) >= 2 and not b.startswith(b"#include")]


def zip_of(entries, method):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    return buffer.getvalue()


def zip_seeds():
    parts = [b for b in literals("tests/office/tables_test.cpp") + literals("tests/office/zip_xml_test.cpp") if b"<" in b]
    seeds = []
    for part in parts[:40]:
        for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            seeds.append(zip_of({"xl/worksheets/sheet1.xml": part}, method))
            seeds.append(zip_of({"word/document.xml": part}, method))
    seeds.append(zip_of({"xl/workbook.xml": b'<workbook><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>',
                         "xl/_rels/workbook.xml.rels": b'<Relationships><Relationship Id="rId1" Target="worksheets/s.xml"/></Relationships>',
                         "xl/sharedStrings.xml": b"<sst><si><t>x</t></si></sst>",
                         "xl/worksheets/s.xml": b'<row><c r="A1" t="s"><v>0</v></c></row>'}, zipfile.ZIP_DEFLATED))
    return seeds


def pdf_seeds():
    seeds = [b for b in literals("tests/office/pdf_test.cpp") + literals("tests/support/pdf_maker.h")]
    stream = b"BT /F1 12 Tf 72 720 Td (Hello \\(world\\)) Tj [(A) -120 (B)] TJ ET"
    for body, filt in ((stream, b""), (zlib.compress(stream), b"/Filter /FlateDecode ")):
        seeds.append(b"%PDF-1.4\n1 0 obj << " + filt + b"/Length " + str(len(body)).encode() + b" >>\nstream\n" +
                     body + b"\nendstream\nendobj\n%%EOF\n")
    return seeds


def mime_seeds():
    """Whole messages around the walk's corners: nesting past its depth limit, a boundary inside a
    longer one, no closing delimiter, and the test message with attachments."""
    def nested(levels, core):
        for level in range(levels, 0, -1):
            b = b"n%dx" % level
            core = b'Content-Type: multipart/mixed; boundary="' + b + b'"\r\n\r\n--' + b + b"\r\n" + core + \
                   b"\r\n--" + b + b"--"
        return core
    text = open(os.path.join(ROOT, "tests/mail/read_message_test.cpp"), encoding="utf-8").read()
    start = text.index("kMessage =")
    fixture = b"".join(decode_plain(m.group(1)) for m in PLAIN.finditer(text[start:text.index(";", start)]))
    return [
        nested(70, b"Content-Type: text/plain\r\n\r\ncore"),
        b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: multipart/mixed; boundary=bb\r\n\r\n"
        b"--bb\r\n\r\ninner\r\n--bb--\r\n--b--\r\n",
        b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nkept\r\n--b\r\n\r\nno closing delimiter",
        fixture,
    ]


def imap_seeds():
    """Responses past the line limit (262145 bytes), which only a long seed reaches: a SEARCH line
    cut and continued, and a FETCH whose announcing line is cut before its literal."""
    numbers = b" ".join(b"%d" % n for n in range(1, 50000))
    return [
        b"* SEARCH " + numbers + b"\r\nA1 OK done\r\n",
        b"* 1 FETCH (UID 7 FLAGS (" + b"\\x" * 131072 + b") BODY[HEADER.FIELDS (FROM)] {12}\r\nFrom: a@b\r\n)\r\nA1 OK\r\n",
    ]


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for seed in seeds:
        with open(os.path.join(folder, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)
    return len(set(seeds))


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[0]
    counts = {}
    for target, files in SOURCES.items():
        seeds = [b for path in files for b in literals(path)]
        if target == "pdf_fuzz":
            seeds = pdf_seeds()
        if target == "mime_fuzz":
            seeds += mime_seeds()
        if target in ("imap_response_fuzz", "mail_lines_fuzz"):
            seeds += imap_seeds()
        counts[target] = write(os.path.join(out, target), seeds)
    counts["zip_fuzz"] = write(os.path.join(out, "zip_fuzz"), zip_seeds())
    for target in sorted(counts):
        print(f"{target}: {counts[target]} seeds")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
