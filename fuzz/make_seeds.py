#!/usr/bin/env python3
"""Writes the committed seed corpora of the fuzz targets (fuzz/corpus/<target>/).

Run by hand after changing it; the files it writes are committed, so the fuzz build and the replay tests need
nothing but the repository. JPEG seeds come from poppler's pdftoppm rendering the small PDF seed, as a file
made by another program."""

import os
import struct
import subprocess
import tempfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def png(width, height, color_type, bit_depth, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def gif(width, height):
    header = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
    image = b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    # LZW, minimum code size 2: clear, a few indices, end.
    data = b"\x02\x02\x44\x01\x00"
    return header + image + data + b"\x3b"


def bmp(width, height):
    row = (b"\x00\x80\xff" * width).ljust((width * 3 + 3) // 4 * 4, b"\x00")
    pixels = row * height
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + info + pixels


def tiff(pages):
    """Little-endian, uncompressed 8-bit grey, one strip per page."""
    out = bytearray(b"II*\x00\x00\x00\x00\x00")
    previous_link = 4
    for width, height in pages:
        pixels = bytes((x * 37 + y * 11) & 0xFF for y in range(height) for x in range(width))
        data_at = len(out)
        out += pixels
        if len(out) % 2:
            out += b"\x00"
        ifd_at = len(out)
        struct.pack_into("<I", out, previous_link, ifd_at)
        entries = [
            (256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
            (273, 4, 1, data_at), (277, 3, 1, 1), (278, 3, 1, height), (279, 4, 1, len(pixels)),
        ]
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            packed = struct.pack("<H", value) + b"\x00\x00" if kind == 3 else struct.pack("<I", value)
            out += struct.pack("<HHI", tag, kind, count) + packed
        previous_link = len(out)
        out += b"\x00\x00\x00\x00"
    return bytes(out)


def pdf(objects, root=1):
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for offset in offsets:
        out += f"{offset:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root {root} 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


def stream(content, compress=False):
    data = zlib.compress(content) if compress else content
    extra = b" /Filter /FlateDecode" if compress else b""
    return b"<< /Length " + str(len(data)).encode() + extra + b" >>\nstream\n" + data + b"\nendstream"


def text_pdf(rotate=0, compress=False):
    content = b"BT /F1 12 Tf 20 60 Td (Dava dosyasi 2024/17 Esas) Tj ET 0 0 1 RG 10 10 m 90 10 l S"
    return pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Rotate " + str(rotate).encode() +
        b" /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        stream(content, compress),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ])


def poppler_jpeg(dpi):
    """The text seed as poppler's pdftoppm renders it to a JPEG at `dpi`: a file made by another program."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "page.pdf")
        with open(source, "wb") as f:
            f.write(text_pdf())
        subprocess.run(["pdftoppm", "-r", str(dpi), "-jpeg", "-singlefile", source, os.path.join(tmp, "page")],
                       check=True)
        with open(os.path.join(tmp, "page.jpg"), "rb") as f:
            return f.read()


def images():
    grey_rows = [bytes((x * 16 + y) & 0xFF for x in range(8)) for y in range(6)]
    rgb_rows = [bytes(c for x in range(5) for c in (x * 50, y * 40, 128)) for y in range(4)]
    seeds = {
        "grey.png": png(8, 6, 0, 8, grey_rows),
        "rgb.png": png(5, 4, 2, 8, rgb_rows),
        "small.gif": gif(4, 4),
        "small.bmp": bmp(5, 3),
        "small.pgm": b"P5\n4 3\n255\n" + bytes(range(0, 240, 20)),
        "ascii.pbm": b"P1\n4 2\n1 0 1 0\n0 1 0 1\n",
        "one.tif": tiff([(6, 4)]),
        "two.tif": tiff([(4, 4), (3, 5)]),
        "header.webp": b"RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00",
    }
    seeds["poppler.jpg"] = poppler_jpeg(12)
    for name, data in seeds.items():
        put("image_by_content", name, data)
    extensions = ["png", "jpg", "jpeg", "webp", "tif", "tiff", "gif", "bmp", "pnm", "pgm"]
    for name, data in seeds.items():
        extension = name.rsplit(".", 1)[1]
        index = extensions.index(extension) if extension in extensions else extensions.index("pnm")
        put("image_by_extension", name, bytes([index]) + data)


def scanned_pdf():
    """The text seed as a scanner writes it: one page, one JPEG (poppler's rendering at 36 dpi) over all of it."""
    jpeg = poppler_jpeg(36)
    image = (b"<< /Type /XObject /Subtype /Image /Width 100 /Height 50 /ColorSpace /DeviceRGB /BitsPerComponent 8"
             b" /Filter /DCTDecode /Length " + str(len(jpeg)).encode() + b" >>\nstream\n" + jpeg + b"\nendstream")
    return pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /XObject << /Im0 5 0 R >> >>"
        b" /Contents 4 0 R >>",
        stream(b"q 200 0 0 100 0 0 cm /Im0 Do Q"),
        image,
    ])


def pdfs():
    put("pdf_page", "text.pdf", text_pdf())
    put("pdf_page", "scanned_jpeg.pdf", scanned_pdf())
    put("pdf_page", "rotated_flate.pdf", text_pdf(rotate=90, compress=True))
    put("pdf_page", "no_xref.pdf", text_pdf().split(b"xref")[0] + b"%%EOF\n")


def replies():
    page = ('{"file": "a.png", "run_ms": 12, "w": 40, "h": 20, "regions": [{"box": [[0,0],[10,0],[10,5],[0,5]], '
            '"text": "Esas No", "score": 0.987}]}')
    put("engine_reply", "page.json", '{"pages": [' + page + "]}")
    put("engine_reply", "nan.json", '{"pages": [{"file": "a.png", "w": 1, "h": 1, "regions": '
                                    '[{"text": "x", "score": nan}]}]}')
    put("engine_reply", "control.json", '{"pages": [{"file": "a\x01.png", "w": 0, "h": 0, "regions": []}]}')
    put("engine_reply", "huge_number.json", '{"pages": [{"w": 1e400, "h": -1e400, "regions": []}]}')
    put("engine_reply", "error.json", '{"error": "motor durdu", "pages": []}')


def bodies():
    put("request_body", "options.json", '{"file_types": ["pdf", "tif"], "ocr_only": false, "dpi": 300, '
                                        '"det_limit": 1e3, "skip_existing": true}')
    put("request_body", "zones.json", '{"pages": [{"key": "a.pdf", "page": 1, "zones": [{"label": "text", '
                                      '"box": [1, 2, 30, 40]}], "orient": 90}, {"doc": "b.tif", "page": 2.0}]}')
    put("request_body", "out_of_range", "1e400")
    put("request_body", "deep.json", "[" * 130 + "]" * 130)
    put("request_body", "big_integer.json", '{"page": 18446744073709551616, "dpi": -9223372036854775809}')


def serve_lines():
    put("serve_line", "run.txt", "RUN\t--det-limit 960 --fp32\ta.png\tb.png\n")
    put("serve_line", "unit_separated.txt", "RUN\t--dict\x1fx y.txt\x1f--det-limit\x1f1e3\tc.png\nRELEASE\nQUIT\n")
    put("serve_line", "control_path.txt", "RUN\t\t!bad\x01name.png\ta\x7fb.png\r\n")
    put("serve_line", "unknown.txt", "HELLO\n\r\nRUN\n")


def zip_file(members):
    """members: (raw name bytes, data, declared size or None, flags)"""
    out, central = b"", b""
    for name, data, declared, flags in members:
        payload = zlib.compress(data)[2:-4]
        crc = zlib.crc32(data)
        size = len(data) if declared is None else declared
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 8, 0, 0x21, crc, len(payload), size, len(name), 0)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, 8, 0, 0x21, crc, len(payload), size,
                               len(name), 0, 0, 0, 0, 0, len(out)) + name
        out += local + name + payload
    return out + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central),
                                       len(out), 0)


def inputs():
    mime = ("From: a@b\r\nSubject: =?utf-8?Q?dilek=C3=A7e?=\r\nContent-Type: multipart/mixed; boundary=S\r\n\r\n"
            "--S\r\nContent-Type: text/plain\r\n\r\nMerhaba\r\n"
            "--S\r\nContent-Type: application/pdf; name=\"=?utf-8?B?w6dheS5wZGY=?=\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n"
            "--S\r\nContent-Type: message/rfc822\r\n\r\nSubject: ic\r\n\r\nic metin\r\n"
            "--S\r\nContent-Disposition: attachment; filename*1=.pdf; filename*0*=UTF-8''%C3%A7ay\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\nsat=C4=B1r=\r\nbir\r\n--S--\r\nepilog\r\n")
    put("mail_mime", "mixed.eml", mime)
    nested = "Content-Type: text/plain\n\nic\n"
    for level in range(7, -1, -1):
        nested = "Content-Type: multipart/mixed; boundary=b%d\n\n--b%d\n%s--b%d--\n" % (level, level, nested, level)
    put("mail_mime", "nested.eml", nested)
    put("mail_mime", "open_ended.eml", "Content-Type: multipart/mixed; boundary=\"\"x\"\"\n\n--x\nA: b\n\nQUJD=RE")
    put("mail_header_text", "words.txt", "=?utf-8?B?w6dheQ==?= =?iso-8859-1?Q?caf=E9?=\r\n =?x?X?a_b?= son")
    put("mail_header_text", "raw1254.bin", b"dilek\xe7e \xfd\xf0\xde.pdf =?utf-8?B?SGk")
    put("text_bytes", "utf16le.bin", "ABCD şğ".encode("utf-16-le"))
    put("text_bytes", "bom_be.bin", b"\xfe\xff" + "İş".encode("utf-16-be") + b"\xd8\x00")
    put("text_bytes", "mixed.bin", "çğış".encode() + b"\xff\xe0\x80")
    put("archive_zip", "hostile.zip", zip_file([
        ("ekler/dilekçe.pdf".encode(), b"%PDF-1.4", None, 0x800),
        (b"..\\evil.pdf", b"x", None, 0),
        (b"\x98\x9eIK.pdf", b"cp857", None, 0),
        (b"yalan.pdf", bytes(200000), 64, 0),
        (b"content.xml", b"<content><![CDATA[ Metin ]]></content>", None, 0),
        (b"Rapor.pdf", b"1", None, 0),
        (b"rapor.PDF", b"2", None, 0),
    ]))
    put("udf_text", "content.xml", "<?xml version=\"1.0\"?><template><content><![CDATA[ Sayın Mahkeme ]]></content>"
                                   "<content>\n<![CDATA[İkinci]]> </content></template>")
    put("udf_text", "raw.xml", b"<content>Ham &amp; \xfd\xf0 <b>metin</b></content><![CDATA[x")


def office():
    put("office_xml", "docx.xml", '<?xml version="1.0"?><w:document xmlns:w="w"><w:body><w:p><w:pPr><w:pStyle '
        'w:val="Heading1"/><w:numPr><w:ilvl w:val="7"/></w:numPr></w:pPr><w:r><w:rPr><w:b w:val="off"/></w:rPr>'
        '<w:t>Başlık &amp; &#305;</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>a|b</w:t></w:r></w:p></w:tc>'
        '</w:tr></w:tbl><mc:Fallback><w:p/></mc:Fallback></w:body></w:document>')
    put("office_xml", "odf.xml", '<office:text><text:h>H</text:h><table:table-row><table:table-cell '
        'table:number-columns-repeated="5000"><text:p>x<text:s/></text:p></table:table-cell><table:covered-table-cell/>'
        '</table:table-row></office:text>')
    put("office_xml", "broken.xml", '<!DOCTYPE a [<!ENTITY e "x">]><a b=\'1\' c=d><![CDATA[x]]><!-- c --></b>')
    put("office_text", "rtf.bin", b"\x00" + rb"{\rtf1{\fonttbl{\f0 A;}}\uc2\u-3999\'e7\'e7 x\bin3 abc{\header h}\par}}}")
    put("office_text", "html.bin", b"\x01" + "<p>a<br>b</p><script>x</SCRIPT>&scedil;&#x11f;&#xD800;<!-- c".encode())
    put("office_text", "csv.bin", b"\x02" + "Ad;Soyad\n\"a\"\"b\nc\";d\r\n\"açık".encode())
    put("office_text", "eml.bin", b"\x03" + b"Subject: =?UTF-8?B?QXnFn2U=?=\nContent-Type: multipart/mixed; boundary=b"
        b"\n\n--b\nContent-Transfer-Encoding: quoted-printable\n\nG=FCn=\nler\n--b--\n")
    plc = struct.pack("<IIII", 0, 10, 5, 40) + struct.pack("<HIH", 0, 0x40000000 | 2048, 0) * 3
    put("office_doc_pieces", "pieces.bin", bytes([int(256 * len(plc) / (len(plc) + 1100)) + 1]) + plc +
        bytes(1024) + "Dava metni burada.".encode())
    ppt = struct.pack("<HHI", 0x0F, 0x03E8, 16) + struct.pack("<HHI", 0, 0x0FA8, 8) + b"Ba\xfekent"
    put("office_doc_pieces", "records.bin", b"\x00" + ppt + bytes(8) + ppt)


def biff():
    def rec(kind, body):
        return struct.pack("<HH", kind, len(body)) + body

    def bof(kind):
        return rec(0x0809, struct.pack("<HH", 0x0600, kind) + bytes(12))

    # Shared strings split over a CONTINUE record inside a string, which restarts as two-byte characters.
    first = struct.pack("<HB", 4, 0) + b"Dava"
    sst = rec(0x00FC, struct.pack("<II", 2, 2) + first + struct.pack("<HB", 6, 0) + b"Ba") + \
        rec(0x003C, b"\x01" + "şkan".encode("utf-16-le"))
    xfs = b"".join(rec(0x00E0, struct.pack("<HH", 0, 14 if i == 16 else 0) + bytes(16)) for i in range(17))
    fmt = rec(0x041E, struct.pack("<HHB", 164, 10, 0) + b"dd.mm.yyyy")

    def cell(row, col, xf=15):
        return struct.pack("<HHH", row, col, xf)

    sheet = bof(0x0010) + rec(0x00FD, cell(0, 0) + struct.pack("<I", 1)) + \
        rec(0x027E, cell(0, 1) + struct.pack("<I", (42 << 2) | 2)) + \
        rec(0x00BD, struct.pack("<HH", 1, 0) + struct.pack("<HI", 15, (7 << 2) | 3) +
            struct.pack("<HI", 16, (45000 << 2) | 2) + struct.pack("<H", 1)) + \
        rec(0x0205, cell(2, 0) + b"\x01\x00") + rec(0x0205, cell(2, 1) + b"\x07\x01") + \
        rec(0x0006, cell(3, 0) + b"\x00\x00\x00\x00\x00\x00\xff\xff" + bytes(6) + b"\x03\x00\x1e\x01\x00") + \
        rec(0x0207, struct.pack("<HB", 5, 0) + b"sonuc") + \
        bof(0x0020) + rec(0x0203, cell(9, 9) + struct.pack("<d", 1.5)) + rec(0x000A, b"") + \
        rec(0x0203, cell(3, 1) + struct.pack("<d", 2.5)) + rec(0x000A, b"")

    def globals_(offset):
        name = struct.pack("<IBBBB", offset, 0, 0, 5, 0) + b"Sayfa"
        return bof(0x0005) + fmt + xfs + rec(0x0085, name) + sst + rec(0x000A, b"")

    put("office_biff", "workbook.bin", globals_(len(globals_(0))) + sheet)


def rmqr():
    """Symbols that zint writes (Debian's zint, as the tests use): modules packed eight to a byte after the size
    byte, and one drawn on a small grey raster with a quiet zone."""
    sizes = [(7, 43), (7, 59), (7, 77), (7, 99), (7, 139), (9, 43), (9, 59), (9, 77), (9, 99), (9, 139),
             (11, 27), (11, 43), (11, 59), (11, 77), (11, 99), (11, 139), (13, 27), (13, 43), (13, 59), (13, 77),
             (13, 99), (13, 139), (15, 43), (15, 59), (15, 77), (15, 99), (15, 139), (17, 43), (17, 59), (17, 77),
             (17, 99), (17, 139)]

    def modules(number, level, data, *more):
        out = subprocess.run(["zint", "-b", "145", "--vers=%d" % (number + 1), "--secure=%d" % level, "-d", data,
                              "--dump", *more], check=True, capture_output=True, text=True).stdout
        width = sizes[number][1]
        rows = []
        for line in out.strip().split("\n"):
            bits = "".join(bin(int(c, 16))[2:].zfill(4) for c in line.replace(" ", ""))
            rows.append(bits[:width])
        return rows

    def packed(number, rows):
        bits = "".join(rows)
        bits += "0" * (-len(bits) % 8)
        return bytes([number]) + bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

    for number, level, data, more in ((0, 2, "2024123", ()), (10, 4, "2024123", ()),
                                      (19, 2, "2024/123 ESAS", ()), (21, 4, "Şahin 漢字", ("--eci=26",)),
                                      (31, 2, "dosya 2024/123", ())):
        put("rmqr_symbol", "size%02d_%d.bin" % (number + 1, level), packed(number, modules(number, level, data, *more)))
    rows = modules(0, 2, "2024123")
    quiet, scale = 4, 2
    width = (len(rows[0]) + 2 * quiet) * scale
    raster = bytearray()
    for y in range(-quiet, len(rows) + quiet):
        line = bytearray()
        for x in range(-quiet, len(rows[0]) + quiet):
            dark = 0 <= y < len(rows) and 0 <= x < len(rows[0]) and rows[y][x] == "1"
            line += bytes([40 if dark else 230]) * scale
        raster += line * scale
    put("rmqr_symbol", "raster.bin", bytes([0x80, width - 16]) + bytes(raster))


if __name__ == "__main__":
    images()
    pdfs()
    replies()
    bodies()
    serve_lines()
    inputs()
    office()
    biff()
    rmqr()
