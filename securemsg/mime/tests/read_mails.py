#!/usr/bin/env python3
"""Reads mails as an ordinary mail reader does (Python's email package with
its default policy) and prints what it finds, for the MIME tests.

Usage: read_mails.py MAIL...
For each mail, one line per leaf part:
    <mail file> TAB <content type> TAB <file name> TAB <content> TAB <part's
    header names> TAB <mail's header names>
where the file name (or "-" when the part has none), the content (the
decoded bytes; the text of a text part in UTF-8) and the two lists of header
names (one name a line, in their order) are written in Base64.

Usage: read_mails.py --addresses MAIL...
For each mail, one line:
    <mail file> TAB <From> TAB <To> TAB <Cc> TAB <Reply-To> TAB <Subject>
    TAB <message id>
where each address field is the list of the addresses the header line
holds (one address a line; empty without the line), the subject is the
decoded text and the message id the value of X-ZorvanelV2MessageID, each
written in Base64 of its UTF-8 bytes.
"""
import base64
import email
import email.policy
import sys


def b64(data):
    return base64.b64encode(data).decode("ascii")


def text64(text):
    return b64(text.encode("utf-8", "surrogateescape"))


def read(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.default)


def print_addresses(paths):
    for path in paths:
        message = read(path)
        fields = [path]
        for name in ("From", "To", "Cc", "Reply-To"):
            header = message[name]
            addresses = [] if header is None else [a.addr_spec for a in header.addresses]
            fields.append(text64("\n".join(addresses)))
        fields.append(text64(str(message["Subject"] or "")))
        fields.append(text64(str(message["X-ZorvanelV2MessageID"] or "")))
        print("\t".join(fields))


if sys.argv[1:2] == ["--addresses"]:
    print_addresses(sys.argv[2:])
    sys.exit(0)

for path in sys.argv[1:]:
    message = read(path)
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        content = part.get_content()
        if isinstance(content, str):
            content = content.encode("utf-8", "surrogateescape")
        fields = [
            path,
            part.get_content_type(),
            "-" if name is None else b64(name.encode("utf-8", "surrogateescape")),
            b64(content),
            b64("\n".join(part.keys()).encode("utf-8", "surrogateescape")),
            b64("\n".join(message.keys()).encode("utf-8", "surrogateescape")),
        ]
        print("\t".join(fields))
