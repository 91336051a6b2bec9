"""Composes labelled A4 pages as self-contained HTML from a seed: Turkish case documents (decisions, hearing minutes,
petitions, official letters, forms, expert reports) and general documents (English reports and letters, table and
figure pages, nearly empty pages).

Every element that is a layout region carries data-label="<label>". The shooter takes a text-like region's box as
the union of its text's rectangles and any other region's box as its border box. Containers marked data-flow have a
fixed height; the shooter drops the trailing blocks that do not fit (data-tail blocks stay at the end, a data-shrink
table loses rows first) so every page is full without the composer measuring text."""
import html
import json
import math
import random
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from charset import tr_title, tr_upper  # noqa: E402
from textgen import CITIES, EN_SENTENCES, LEGAL_PHRASES, MONTHS, TextSource, _tl  # noqa: E402

HELD_OUT_FIRST_SEED = 1_000_000
# (family, weight): the faces of office documents come first.
TRAIN_FONTS = [("Liberation Serif", 10), ("Nimbus Roman", 4), ("Liberation Sans", 8), ("Nimbus Sans", 3),
               ("Carlito", 6), ("Caladea", 3), ("DejaVu Sans", 4), ("DejaVu Serif", 3), ("DejaVu Sans Condensed", 2),
               ("Noto Sans", 3), ("Noto Serif", 3), ("C059", 2), ("P052", 2), ("URW Bookman", 1),
               ("URW Gothic", 1), ("Nimbus Sans Narrow", 1), ("FreeSans", 2), ("Linux Libertine O", 2),
               ("Liberation Mono", 1), ("Nimbus Mono PS", 1), ("Noto Mono", 1), ("FreeMono", 1)]
# Never used below HELD_OUT_FIRST_SEED.
HELD_OUT_FONTS = [("FreeSerif", 1), ("Linux Biolinum O", 1)]

PAGE_W, PAGE_H = 794, 1123  # A4 in CSS pixels
KINDS = [("karar", 22), ("tutanak", 10), ("dilekce", 14), ("muzekkere", 8), ("form", 7), ("bilirkisi", 12),
         ("report", 9), ("letter_en", 5), ("table_page", 5), ("figure_page", 4), ("sparse", 4)]
DPIS = [(150, 4), (200, 5), (240, 1), (300, 1)]

INK_STAMP = ["#1d3fb8", "#2a2f9e", "#3b4fd0", "#5b2a8e", "#6a2fa0", "#7b3db5", "#b01c2e", "#1b5fa8"]
INK_SIGN = ["#0d1f8c", "#1a237e", "#111111", "#203090", "#2b2b6b"]

SECTION_TR = ["GEREKÇE", "HÜKÜM", "AÇIKLAMALAR", "SONUÇ VE İSTEM", "DELİLLER", "HUKUKİ SEBEPLER", "DAVA",
              "DAVACI İDDİASININ ÖZETİ", "DAVALI SAVUNMASININ ÖZETİ", "DELİLLERİN DEĞERLENDİRİLMESİ",
              "TARAFLARIN İDDİA VE SAVUNMALARI", "YARGILAMA", "DEĞERLENDİRME", "İNCELEME", "SONUÇ", "KONU",
              "OLAYLAR", "GEREĞİ DÜŞÜNÜLDÜ", "TALEP", "EKLER", "USUL YÖNÜNDEN", "ESAS YÖNÜNDEN", "GİRİŞ", "YÖNTEM",
              "BULGULAR", "TARTIŞMA", "İNCELEME VE DEĞERLENDİRME", "HESAPLAMALAR", "KANAAT"]
SECTION_EN = ["Introduction", "Background", "Method", "Results", "Discussion", "Conclusion", "Findings",
              "Scope of Work", "Analysis", "Recommendations", "Summary", "Related Work", "Evaluation"]
DOC_KINDS = ["GEREKÇELİ KARAR", "KARAR", "DURUŞMA TUTANAĞI", "ÖN İNCELEME DURUŞMA TUTANAĞI", "TENSİP ZAPTI",
             "ARA KARAR", "İDDİANAME", "BİLİRKİŞİ RAPORU", "MÜZEKKERE", "DAVETİYE", "TEBLİĞ MAZBATASI",
             "İHTARNAME", "ÖDEME EMRİ", "HACİZ TUTANAĞI", "KEŞİF TUTANAĞI", "İSTİNAF DİLEKÇESİ",
             "CEVAP DİLEKÇESİ", "DAVA DİLEKÇESİ", "BEYAN DİLEKÇESİ"]
FORM_TITLES = ["TEBLİGAT MAZBATASI", "VEKALETNAME", "BAŞVURU FORMU", "ADLİ SİCİL KAYDI", "NÜFUS KAYIT ÖRNEĞİ",
               "MASRAF DÖKÜMÜ", "HARÇ TAHSİL MAKBUZU", "TAKİP TALEBİ", "KEŞİF ZAPTI", "İHTİYATİ HACİZ TALEBİ",
               "APPLICATION FORM", "INVOICE", "DELIVERY NOTE"]
PARTY_HEADS = ["DAVACI", "DAVACI VEKİLİ", "VEKİLİ", "DAVALI", "DAVALI VEKİLİ", "KONU", "ALACAKLI", "BORÇLU",
               "SANIK", "MÜŞTEKİ", "KATILAN", "ŞÜPHELİ", "MÜDAHİL", "İHBAR OLUNAN", "TALEP EDEN", "KARŞI TARAF",
               "MUHATAP", "KEŞİDECİ", "İSTİNAF EDEN", "TANIK"]
STAMP_WORDS = ["ASLI GİBİDİR", "ASLINA UYGUNDUR", "ONAYLANDI", "ALINDI", "GELEN EVRAK", "TEBLİĞ EDİLDİ",
               "KESİNLEŞMİŞTİR", "GİZLİDİR", "ÖDENDİ", "İPTAL", "SURETİ", "EVRAK KAYIT", "RECEIVED", "APPROVED"]


LEDGER_COSTS = ["Başvurma harcı", "Peşin harç", "Karar ve ilam harcı", "Tebligat gideri", "Posta gideri",
                "Bilirkişi ücreti", "Keşif harcı", "Keşif araç gideri", "Tanık ücreti", "Vekalet suret harcı",
                "Dosya gideri", "Müzekkere gideri", "İstinaf başvurma harcı", "Temyiz harcı", "Yol gideri",
                "Vekalet ücreti", "İlam harcı", "Tercüme ücreti"]
LEDGER_CLAIMS = ["Kıdem tazminatı", "İhbar tazminatı", "Fazla mesai ücreti", "Yıllık izin ücreti", "Asıl alacak",
                 "İşlemiş faiz", "Maddi tazminat", "Manevi tazminat", "Kira alacağı", "Ulusal bayram ücreti",
                 "Hafta tatili ücreti", "Çek bedeli", "Fatura bedeli", "İcra inkar tazminatı"]


def esc(s):
    return html.escape(s, quote=False)


def attr(s):
    return html.escape(s, quote=True)


class Page:
    """One page in the making: a random source, its fonts and style, and the pieces of its HTML."""

    def __init__(self, seed, ts):
        self.seed = seed
        self.r = random.Random(seed * 7919 + 17)
        ts.r = random.Random(seed)
        self.ts = ts
        r = self.r
        held = seed >= HELD_OUT_FIRST_SEED
        fonts = HELD_OUT_FONTS if held else TRAIN_FONTS
        self.font = self.pick(fonts)
        self.head_font = self.font if r.random() < 0.7 else self.pick(fonts)
        self.fallback = "FreeSerif" if held else "DejaVu Sans"
        self.size = r.choice([9, 10, 10.5, 11, 11, 12, 12, 12, 12, 13, 14]) + (r.choice([0, 0.5]) if r.random() < 0.2 else 0)
        self.lh = round(r.choice([1.0, 1.15, 1.15, 1.25, 1.3, 1.4, 1.5, 1.5, 1.6, 1.8]) + r.uniform(-0.03, 0.03), 2)
        self.align = r.choice(["justify", "justify", "justify", "left", "left"])
        self.indent = r.choice([0, 0, 0, 1.5, 2.5, 4]) if r.random() < 0.8 else 0
        self.pgap = r.choice([0, 0.2, 0.4, 0.6, 0.8, 1.0])
        self.ml = r.randint(38, 115)
        self.mr = r.randint(30, 95)
        self.mt = r.randint(28, 100)
        self.mb = r.randint(40, 110)
        self.ink = r.choice(["#000", "#000", "#111", "#1a1a1a", "#222", "#2b2b2b", "#333"])
        self.head_bold = r.random() < 0.85
        self.head_under = r.random() < 0.25
        self.head_center = r.random() < 0.25
        self.head_size = r.choice([0, 0, 0, 1, 2, 3])
        self.head_caps_num = r.random() < 0.3
        self.num_bottom = 0
        self.num_top_from_bottom = 0  # page number at the foot: how far its top is from the page's bottom edge
        self.abs_parts = []  # absolutely placed pieces (header, footer, number, aside, page-level stamp)
        self.fig_no = r.randint(1, 9)
        self.tab_no = r.randint(1, 9)
        self.eq_no = r.randint(1, 20)
        self.note_no = r.randint(1, 9)
        self.sec_style = r.choice(["1.", "1.", "A)", "I."])
        self.sec_no = r.randint(0, 5)
        self.avail = None  # width of the text column when it is narrower than the page's
        self.en = False

    def pick(self, weighted):
        items, weights = zip(*weighted)
        return self.r.choices(items, weights)[0]

    def ff(self, fam=None):
        return f"font-family:'{fam or self.font}','{self.fallback}'"

    # --- text ------------------------------------------------------------------------------------------------------
    def tr_sentence(self):
        r, ts = self.r, self.ts
        parts = []
        for _ in range(r.randint(1, 3)):
            k = r.random()
            if k < 0.5:
                parts.append(ts.tr_words(r.randint(3, 10)).rstrip(".,:;?!…"))
            elif k < 0.72:
                parts.append(r.choice(LEGAL_PHRASES).strip())
            elif k < 0.8:
                parts.append(ts.name())
            elif k < 0.86:
                parts.append(ts.date())
            elif k < 0.9:
                parts.append(ts.amount())
            elif k < 0.95:
                parts.append(ts.case_no())
            else:
                parts.append(ts.mixed_line())
        s = (", " if r.random() < 0.4 else " ").join(p for p in parts if p)
        s = s[:1].upper() + s[1:]
        return s + r.choice([".", ".", ".", ".", ";", ":"])

    def en_sentence(self):
        r, ts = self.r, self.ts
        if r.random() < 0.25:
            return r.choice(EN_SENTENCES).strip()
        s = ts.en_words(r.randint(5, 16)).rstrip(".,:")
        if r.random() < 0.2:
            s += f" ({ts.date()})"
        return s[:1].upper() + s[1:] + "."

    def para_text(self, en=False, lo=2, hi=7):
        f = self.en_sentence if en else self.tr_sentence
        return " ".join(f() for _ in range(self.r.randint(lo, hi)))

    # --- blocks ----------------------------------------------------------------------------------------------------
    def block(self, label, inner, style="", tail=False, extra=""):
        lab = f' data-label="{label}"' if label else ""
        t = " data-tail" if tail else ""
        return f'<div{lab}{t}{extra} style="margin:0 0 {self.pgap}em 0;{style}">{inner}</div>'

    def para(self, en=False, label="text", lo=2, hi=7, text=None, indent=None):
        ind = self.indent if indent is None else indent
        t = text if text is not None else self.para_text(en, lo, hi)
        if self.r.random() < 0.08 and label == "text":
            t += f"<sup>{self.note_no}</sup>"
            self.note_no += 1
            return self.block(label, esc(t).replace("&lt;sup&gt;", "<sup>").replace("&lt;/sup&gt;", "</sup>"),
                              f"text-indent:{ind}em;text-align:{self.align}")
        # A plain paragraph may be cut at a word where the page ends.
        return self.block(label, esc(t), f"text-indent:{ind}em;text-align:{self.align}", extra=" data-cut")

    def carried_over(self, en=False):
        """The end of a paragraph that began on the page before: no indent, starting mid-sentence."""
        t = self.para_text(en, 1, 4)
        words = t.split(" ")
        t = " ".join(words[min(len(words) - 1, self.r.randint(1, 6)):])
        return self.para(en, text=t[:1].lower() + t[1:], indent=0)

    def heading(self, text, label="paragraph_title", center=None):
        r = self.r
        c = self.head_center if center is None else center
        st = [f"font-size:{self.size + self.head_size}pt", self.ff(self.head_font), f"margin-top:{r.choice([0.3, 0.6, 1.0])}em"]
        plain = not (self.head_bold or self.head_under or self.head_size or c)
        if self.head_bold or (plain and text != tr_upper(text)):
            st.append("font-weight:bold")
        if self.head_under:
            st.append("text-decoration:underline")
        if c:
            st.append("text-align:center")
        return self.block(label, esc(text), ";".join(st))

    def numbered(self, n0, count, en=False, style=None):
        r = self.r
        style = style or r.choice(["{}-", "{})", "{}.", "{} -", "({})", "{}/"])
        hang = r.random() < 0.5
        out = []
        for i in range(count):
            mark = style.format(n0 + i)
            body = self.para_text(en, 1, 4)
            if hang:
                # The mark then a tab to the item's text, as a word processor sets it (1.25 cm at 12 pt): well over
                # an em even after "(10)", so the mark and the text are two lines' boxes without doubt.
                inner = f'<span style="display:inline-block;min-width:3em;text-indent:0">{esc(mark)}</span>{esc(body)}'
                out.append(self.block("text", inner, f"padding-left:3em;text-indent:-3em;text-align:{self.align}"))
            else:
                out.append(self.block("text", esc(f"{mark} {body}"), f"text-indent:{self.indent}em;text-align:{self.align}"))
        return "".join(out)

    def bullets(self, count, en=False):
        r = self.r
        mark = r.choice(["•", "-", "–", "▪", "○", "a)", "i."])
        out = []
        pad = r.choice([1.5, 2.5, 3.5])
        gap = r.choice([0, 0.2])
        roman = ["i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix", "x"]
        for i in range(count):
            m = mark if mark not in ("a)", "i.") else ("abcdefghij"[i] + ")" if mark == "a)" else roman[i] + ".")
            body = self.para_text(en, 1, 2) if r.random() < 0.6 else (self.ts.en_words(r.randint(2, 7)) if en else self.ts.tr_words(r.randint(2, 7)))
            # The mark's tab stop is far enough for "viii." to stand over an em from its text, and "a)" (about an em
            # short of a narrower stop) never sits at the gap where it is as often one line as two. The mark starts
            # at the block's edge or inside it: hung further out, a frame or a column clips its left half ("a)" shot
            # as "ı)" under the truth's "a)").
            inner = f'<span style="display:inline-block;min-width:2.8em;text-indent:0">{esc(m)}</span>{esc(body)}'
            out.append(self.block("text", inner, f"padding-left:{max(pad + 1, 2.8)}em;text-indent:-2.8em;"
                                                 f"margin-bottom:{gap}em"))
        return "".join(out)

    def kv_lines(self, pairs, bold_keys=None):
        """Key/value lines ("ESAS NO : …", "Duruşma Tarihi: …"): each line is a paragraph of its own, one box each."""
        r = self.r
        bold = r.random() < 0.6 if bold_keys is None else bold_keys
        aligned = r.random() < 0.7
        w = r.choice([7, 8, 9, 10, 11, 12])
        sep = r.choice([":", " :", ": "]) if aligned else r.choice([":", ": ", " :"])
        lines = []
        for k, v in pairs:
            wk = f"min-width:{w}em;" if aligned else ""
            kk = f'<span style="display:inline-block;text-indent:0;{wk}{"font-weight:bold" if bold else ""}">{esc(k)}</span>'
            lines.append(self.line_block(f"{kk}{esc(sep)} {esc(v)}"))
        return self.line_stack(lines)

    def line_block(self, inner, style="text-align:left"):
        return f'<div data-label="text" style="margin:0;text-indent:0;{style}">{inner}</div>'

    def line_stack(self, lines):
        return f'<div style="margin:0 0 {self.pgap}em 0">{"".join(lines)}</div>'

    def short_lines(self, count=None):
        """A stack of short single-line statements, as in hearing minutes ("Davalı duruşmaya gelmedi."), each its own
        paragraph: a line that ends far from the right margin ends its paragraph."""
        r, ts = self.r, self.ts
        lines = []
        for _ in range(count or r.randint(2, 6)):
            k = r.random()
            if k < 0.35:
                key = r.choice(["Dosya No", "Duruşma Tarihi", "Hazır bulunanlar", "Sonraki duruşma", "Celse", "Tarih",
                                "Saat", "Yer", "Katip", "Hakim", "Tutanak No", "Konu", "Sayı", "İlgi", "Karar"])
                val = r.choice([ts.date, ts.name, ts.case_no, lambda: ts.tr_words(r.randint(2, 5)).rstrip(".,:;?!…")])()
                t = f"{key}{r.choice([':', ': ', ' :'])} {val}"
            else:
                t = ts.tr_words(r.randint(3, 8)).rstrip(".,:;?!…")
                t = t[:1].upper() + t[1:] + r.choice([".", ".", ".", ""])
                if t == tr_upper(t):  # a line in capitals reads as a heading
                    t = tr_title(t)
            lines.append(self.line_block(esc(t)))
        return self.line_stack(lines)

    def party(self, head):
        r, ts = self.r, self.ts
        if head in ("KONU",):
            val = self.para_text(False, 1, 2)
        elif "VEKİL" in head:
            val = f"Av. {ts.name()}" + (f" - {ts.address()}" if r.random() < 0.6 else "")
            if r.random() < 0.3:
                val += f" {ts.identity()}"
        else:
            val = ts.name() if r.random() < 0.7 else f"{tr_upper(ts.tr_word())} {r.choice(['A.Ş.', 'LTD. ŞTİ.', 'TİC. A.Ş.', 'İNŞ. SAN. VE TİC. LTD. ŞTİ.'])}"
            if r.random() < 0.6:
                val += f" - {ts.identity()}"
            if r.random() < 0.7:
                val += f" {ts.address()}"
        w = r.choice([8, 9, 10, 11, 12])
        bold = r.random() < 0.7
        kk = f'<span style="display:inline-block;text-indent:0;min-width:{w}em;{"font-weight:bold" if bold else ""}">{esc(head)}</span>'
        hang = r.random() < 0.6
        st = f"padding-left:{w + 1}em;text-indent:-{w + 1}em;text-align:left" if hang else "text-align:left"
        return self.block("text", f"{kk}: {esc(val)}", st)

    def letterhead(self, city=None, court=None, lines=None):
        r = self.r
        city = city or r.choice(CITIES)
        court = court or f"{r.randint(1, 40)}. {r.choice(['ASLİYE HUKUK MAHKEMESİ', 'ASLİYE CEZA MAHKEMESİ', 'AĞIR CEZA MAHKEMESİ', 'İŞ MAHKEMESİ', 'İCRA DAİRESİ', 'SULH HUKUK MAHKEMESİ', 'AİLE MAHKEMESİ', 'ASLİYE TİCARET MAHKEMESİ', 'TÜKETİCİ MAHKEMESİ', 'İCRA HUKUK MAHKEMESİ', 'SULH CEZA HAKİMLİĞİ'])}"
        if r.random() < 0.15:
            court = f"{city} CUMHURİYET BAŞSAVCILIĞI"
            city = ""
        k = lines or r.choice([1, 2, 3, 3, 3])
        if k == 1:
            txt = f"T.C. {city} {court}".replace("  ", " ")
        elif k == 2:
            txt = f"T.C.<br>{esc(city)} {esc(court)}"
        else:
            txt = f"T.C.<br>{esc(city)}<br>{esc(court)}" if city else f"T.C.<br>{esc(court)}"
        if k == 1:
            txt = esc(txt)
        size = self.size + r.choice([0, 1, 2, 3, 4])
        return self.block("doc_title", txt, f"text-align:center;font-weight:bold;font-size:{size}pt;line-height:1.25;{self.ff(self.head_font)}"), city, court

    def doc_kind(self, text):
        r = self.r
        sp = r.random() < 0.2
        t = " ".join(text) if sp else text
        size = self.size + r.choice([0, 1, 2, 4])
        align = r.choice(["center", "center", "center", "left"])
        under = "text-decoration:underline;" if r.random() < 0.3 else ""
        return self.block("doc_title", esc(t), f"text-align:{align};font-weight:bold;font-size:{size}pt;{under}margin:{r.choice([0.3, 0.8, 1.2])}em 0;{self.ff(self.head_font)}")

    # --- figures, tables, stamps -----------------------------------------------------------------------------------
    def table(self, en=False, rows=None, cols=None, form=False):
        r, ts = self.r, self.ts
        cols = cols or r.randint(2, 6)
        rows = rows or r.randint(3, 14)
        ruled = r.random() < 0.7
        fs = self.size - r.choice([0, 0, 1, 1, 2])
        b = f"1px solid {self.ink}" if ruled else "none"
        cellpad = f"{r.choice([1, 2, 3, 5])}px {r.choice([3, 5, 8])}px"
        head_bg = r.choice(["", "", "background:#e6e6e6;", "background:#d9e2f3;", "background:#eee;"]) if ruled else ""
        kinds = [r.choice(["word", "name", "num", "amount", "date", "case", "words"]) for _ in range(cols)]
        kinds[0] = r.choice(["idx", "word", "name", "words", "case"])

        def cell(kd, i):
            if kd == "idx":
                return str(i + 1)
            if kd == "word":
                return ts.en_words(1) if en else tr_title(ts.tr_word())
            if kd == "words":
                return ts.en_words(r.randint(2, 5)) if en else ts.tr_words(r.randint(2, 5))
            if kd == "name":
                return ts.name()
            if kd == "num":
                return str(r.randint(0, 10 ** r.randint(1, 5)))
            if kd == "amount":
                return ts.amount()
            if kd == "date":
                return ts.date()
            return ts.case_no()

        trs = []
        if not form:
            heads = [(ts.en_words(r.randint(1, 2)) if en else tr_title(ts.tr_words(r.randint(1, 2)).rstrip(".,:;?!…"))) for _ in range(cols)]
            if r.random() < 0.3:
                heads = [h.upper() if en else tr_upper(h) for h in heads]
            th = "".join(f'<th style="border:{b};padding:{cellpad};{head_bg}">{esc(h)}</th>' for h in heads)
            under = "" if ruled else f"border-bottom:1px solid {self.ink};" if r.random() < 0.7 else ""
            trs.append(f'<thead><tr style="{under}">{th}</tr></thead>')
        body = []
        for i in range(rows):
            if form:
                k = tr_title(ts.tr_words(r.randint(1, 3)).rstrip(".,:;?!…")) if not en else ts.en_words(r.randint(1, 3))
                tds = f'<td style="border:{b};padding:{cellpad};font-weight:bold;width:35%">{esc(k)}</td>' + "".join(
                    f'<td style="border:{b};padding:{cellpad}">{esc(cell(r.choice(["words", "name", "date", "amount", "case", "num"]), i))}</td>' for _ in range(cols - 1))
            else:
                tds = "".join(f'<td style="border:{b};padding:{cellpad};text-align:{"right" if kd in ("num", "amount") else "left"}">{esc(cell(kd, i))}</td>' for kd in kinds)
            body.append(f"<tr>{tds}</tr>")
        trs.append(f"<tbody>{''.join(body)}</tbody>")
        width = r.choice(["100%", "100%", "90%", "80%", "auto"])
        marg = "margin:0.4em auto" if r.random() < 0.5 else "margin:0.4em 0"
        frame = f"border:{r.choice(['1px', '2px'])} solid {self.ink};" if ruled and r.random() < 0.3 else ""
        return (f'<table data-label="table" data-shrink style="border-collapse:collapse;width:{width};{marg};{frame}'
                f'font-size:{fs}pt;line-height:1.2">{"".join(trs)}</table>')

    def ledger(self, what=None):
        """A table as a lawyer types it, without rules: columns kept apart by gaps, amounts set flush right, a cost
        list closed by its total (empty cells where the total has none), a list of parties, or the items of a
        claim. Only road_bench's pages hold it: the training pages keep the stream of their seeds."""
        r, ts = self.r, self.ts
        what = what or r.choice(["costs", "costs", "parties", "claims"])
        gap = r.choice([14, 18, 24, 30, 40])
        pad = f"{r.choice([0, 1, 2])}px {gap}px {r.choice([0, 1, 2])}px 0"
        fs = self.size - r.choice([0, 0, 0.5, 1])
        cur = r.choice([" TL", " TL", " ₺", ""])

        def money(v):
            return ("₺" + _tl(v)) if cur == "" else _tl(v) + cur
        if what == "costs":
            items = r.sample(LEDGER_COSTS, r.randint(3, 9))
            values = [round(r.choice([r.uniform(20, 400), r.uniform(400, 5000), r.uniform(5000, 60000)]), 2)
                      for _ in items]
            numbered = r.random() < 0.5
            dated = r.random() < 0.4
            heads = (["Sıra"] if numbered else []) + ["Gider Kalemi"] + (["Tarih"] if dated else []) + ["Tutar"]
            rows = [([f"{i + 1}" + r.choice(["", "."])] if numbered else []) + [item] + ([ts.date()] if dated else [])
                    + [money(v)] for i, (item, v) in enumerate(zip(items, values))]
            total = r.choice(["Toplam", "TOPLAM", "Toplam Gider", "GENEL TOPLAM"])
            rows.append(([""] if numbered else []) + [total] + ([""] if dated else []) + [money(sum(values))])
            right = {len(heads) - 1}
        elif what == "parties":
            roles = r.sample(PARTY_HEADS[:5] + ["ALACAKLI", "BORÇLU", "SANIK", "MÜŞTEKİ", "KATILAN", "TANIK",
                                                "İHBAR OLUNAN"], r.randint(3, 7))
            with_city = r.random() < 0.5
            heads = ["Sıfatı", "Adı Soyadı", "T.C. Kimlik No"] + (["İl"] if with_city else [])
            rows = [[role, ts.name(), str(r.randint(10 ** 10, 10 ** 11 - 1))]
                    + ([r.choice(CITIES)] if with_city else []) for role in roles]
            right = {2} if r.random() < 0.5 else set()
        else:
            items = r.sample(LEDGER_CLAIMS, r.randint(3, 7))
            heads = ["Alacak Kalemi", "Faiz Başlangıcı", "Faiz", "Tutar"]
            rows = [[item, ts.date(),
                     r.choice(["Yasal", "Ticari", "Reeskont", f"%{r.randint(9, 48)}", "-"]),
                     money(round(r.uniform(100, 250000), 2))] for item in items]
            right = {3}
        head_row = r.random() < (0.5 if what == "parties" else 0.8)
        bold = r.random() < 0.7
        under = f"border-bottom:1px solid {self.ink};" if r.random() < 0.35 else ""

        def td(tag, text, c, extra=""):
            al = "right" if c in right else "left"
            last = "padding-right:0;" if c == len(heads) - 1 else ""
            return f'<{tag} style="border:none;padding:{pad};{last}text-align:{al};{extra}">{esc(text)}</{tag}>'
        trs = []
        if head_row:
            caps = r.random() < 0.3
            th = "".join(td("th", tr_upper(h) if caps else h, c, "font-weight:bold;" if bold else "font-weight:normal;")
                         for c, h in enumerate(heads))
            trs.append(f'<thead><tr style="{under}">{th}</tr></thead>')
        body = []
        for k, row in enumerate(rows):
            strong = "font-weight:bold;" if what == "costs" and k == len(rows) - 1 and r.random() < 0.5 else ""
            body.append("<tr>" + "".join(td("td", t, c, strong) for c, t in enumerate(row)) + "</tr>")
        trs.append(f"<tbody>{''.join(body)}</tbody>")
        marg = r.choice(["margin:0.4em 0", "margin:0.4em 0 0.4em 2em", "margin:0.4em auto"])
        width = r.choice(["auto", "auto", "auto", "80%", "100%"])
        return (f'<table data-label="table" data-shrink style="border-collapse:collapse;width:{width};{marg};'
                f'font-size:{fs}pt;line-height:1.2">{"".join(trs)}</table>')

    def caption(self, label, prefix, no, en=False):
        r, ts = self.r, self.ts
        body = ts.en_words(r.randint(3, 10)) if en else ts.tr_words(r.randint(3, 10))
        sep = r.choice([": ", ". ", " - ", " "])
        t = f"{prefix} {no}{sep}{body.rstrip('.,:;?!…')}"
        bold = "font-weight:bold;" if r.random() < 0.4 else ""
        ital = "font-style:italic;" if r.random() < 0.2 else ""
        al = r.choice(["center", "center", "left"])
        return self.block(label, esc(t), f"text-align:{al};font-size:{self.size - r.choice([0, 1, 1, 2])}pt;{bold}{ital}margin:0.3em 0")

    def table_with_caption(self, en=False, rows=None):
        r = self.r
        tab = self.table(en, rows=rows)
        if r.random() < 0.25:
            return tab
        cap = self.caption("table_title", "Table" if en else r.choice(["Tablo", "Tablo", "Çizelge"]), self.tab_no, en)
        self.tab_no += 1
        # One block, so a page never keeps the caption without its table.
        return f"<div>{cap + tab if r.random() < 0.75 else tab + cap}</div>"

    def svg_photo(self, w, h):
        r = self.r
        c = lambda: f"rgb({r.randint(20, 235)},{r.randint(20, 235)},{r.randint(20, 235)})"  # noqa: E731
        gid = f"g{r.randint(0, 10**9)}"
        fid = f"f{r.randint(0, 10**9)}"
        shapes = []
        for _ in range(r.randint(3, 12)):
            if r.random() < 0.6:
                shapes.append(f'<ellipse cx="{r.uniform(0, w):.0f}" cy="{r.uniform(0, h):.0f}" rx="{r.uniform(5, w / 2):.0f}" ry="{r.uniform(5, h / 2):.0f}" fill="{c()}" opacity="{r.uniform(0.3, 0.9):.2f}"/>')
            else:
                shapes.append(f'<rect x="{r.uniform(0, w):.0f}" y="{r.uniform(0, h):.0f}" width="{r.uniform(5, w / 2):.0f}" height="{r.uniform(5, h / 2):.0f}" fill="{c()}" opacity="{r.uniform(0.3, 0.9):.2f}"/>')
        gray = "filter:grayscale(1);" if r.random() < 0.3 else ""
        return (f'<svg data-label="image" width="{w}" height="{h}" viewBox="0 0 {w} {h}" style="display:block;{gray}">'
                f'<defs><linearGradient id="{gid}" x1="0" y1="0" x2="{r.random():.2f}" y2="1"><stop offset="0" stop-color="{c()}"/>'
                f'<stop offset="1" stop-color="{c()}"/></linearGradient><filter id="{fid}"><feGaussianBlur stdDeviation="{r.uniform(0, 6):.1f}"/></filter></defs>'
                f'<rect width="{w}" height="{h}" fill="url(#{gid})"/><g filter="url(#{fid})">{"".join(shapes)}</g></svg>')

    def svg_diagram(self, w, h, en=False):
        r, ts = self.r, self.ts
        n = r.randint(2, 5)
        bw, bh = w / (n + 0.6), min(48, h / 3)
        parts = []
        y = h / 2 - bh / 2
        for i in range(n):
            x = 0.3 * w / (n + 0.6) + i * bw
            label = ts.en_words(1) if en else tr_title(ts.tr_word())
            parts.append(f'<rect x="{x:.0f}" y="{y:.0f}" width="{bw * 0.75:.0f}" height="{bh:.0f}" fill="none" stroke="#222" stroke-width="1.5" rx="{r.choice([0, 6])}"/>'
                         f'<text x="{x + bw * 0.375:.0f}" y="{y + bh / 2 + 4:.0f}" font-size="11" text-anchor="middle" fill="#222">{esc(label[:12])}</text>')
            if i < n - 1:
                parts.append(f'<line x1="{x + bw * 0.75:.0f}" y1="{h / 2:.0f}" x2="{x + bw:.0f}" y2="{h / 2:.0f}" stroke="#222" stroke-width="1.5"/>')
        parts.append(f'<rect x="1" y="1" width="{w - 2}" height="{h - 2}" fill="none" stroke="#999" stroke-width="1"/>' if r.random() < 0.5 else "")
        return f'<svg data-label="image" width="{w}" height="{h}" viewBox="0 0 {w} {h}" style="display:block;{self.ff()}">{"".join(parts)}</svg>'

    def svg_chart(self, w, h, en=False):
        r, ts = self.r, self.ts
        kind = r.choice(["bar", "bar", "line", "pie"])
        cols = ["#4472c4", "#ed7d31", "#a5a5a5", "#ffc000", "#5b9bd5", "#70ad47", "#333", "#888"]
        if r.random() < 0.3:
            cols = ["#222", "#666", "#999", "#bbb", "#444", "#777", "#aaa", "#ccc"]
        parts = []
        if kind == "pie":
            cx, cy, rad = w * 0.35, h / 2, min(w, h) * 0.38
            vals = [r.uniform(1, 10) for _ in range(r.randint(2, 6))]
            tot, a0 = sum(vals), -math.pi / 2
            for i, v in enumerate(vals):
                a1 = a0 + 2 * math.pi * v / tot
                large = 1 if a1 - a0 > math.pi else 0
                parts.append(f'<path d="M{cx:.1f},{cy:.1f} L{cx + rad * math.cos(a0):.1f},{cy + rad * math.sin(a0):.1f} A{rad:.1f},{rad:.1f} 0 {large} 1 {cx + rad * math.cos(a1):.1f},{cy + rad * math.sin(a1):.1f} Z" fill="{cols[i % 8]}" stroke="#fff"/>')
                parts.append(f'<rect x="{w * 0.75:.0f}" y="{20 + i * 18}" width="10" height="10" fill="{cols[i % 8]}"/><text x="{w * 0.75 + 14:.0f}" y="{29 + i * 18}" font-size="10">{esc((ts.en_words(1) if en else ts.tr_word())[:10])}</text>')
                a0 = a1
        else:
            x0, y0, x1, y1 = 40, 12, w - 12, h - 28
            parts.append(f'<line x1="{x0}" y1="{y0}" x2="{x0}" y2="{y1}" stroke="#333"/><line x1="{x0}" y1="{y1}" x2="{x1}" y2="{y1}" stroke="#333"/>')
            n = r.randint(3, 10)
            series = r.randint(1, 3)
            vmax = 10 ** r.randint(1, 4)
            for k in range(5):
                yy = y1 - (y1 - y0) * k / 4
                parts.append(f'<text x="{x0 - 4}" y="{yy + 3:.0f}" font-size="9" text-anchor="end">{int(vmax * k / 4)}</text>')
                if r.random() < 0.5:
                    parts.append(f'<line x1="{x0}" y1="{yy:.0f}" x2="{x1}" y2="{yy:.0f}" stroke="#ddd"/>')
            step = (x1 - x0) / n
            for s in range(series):
                pts = []
                for i in range(n):
                    v = r.uniform(0.05, 1.0)
                    if kind == "bar":
                        bw = step * 0.7 / series
                        bx = x0 + i * step + step * 0.15 + s * bw
                        parts.append(f'<rect x="{bx:.1f}" y="{y1 - v * (y1 - y0):.1f}" width="{bw:.1f}" height="{v * (y1 - y0):.1f}" fill="{cols[s]}"/>')
                    else:
                        pts.append(f"{x0 + (i + 0.5) * step:.1f},{y1 - v * (y1 - y0):.1f}")
                if pts:
                    parts.append(f'<polyline points="{" ".join(pts)}" fill="none" stroke="{cols[s]}" stroke-width="2"/>')
            for i in range(n):
                lab = str(2015 + i) if r.random() < 0.5 else (MONTHS[i % 12][:3] if not en else ts.en_words(1)[:4])
                parts.append(f'<text x="{x0 + (i + 0.5) * step:.0f}" y="{y1 + 14}" font-size="9" text-anchor="middle">{esc(lab)}</text>')
        return f'<svg data-label="chart" width="{w}" height="{h}" viewBox="0 0 {w} {h}" style="display:block;{self.ff()}">{"".join(parts)}</svg>'

    def figure(self, en=False, width=None, chart=None):
        r = self.r
        avail = self.avail or (PAGE_W - self.ml - self.mr)
        w = int(min(width or avail, avail) if width else avail * r.uniform(0.45, 0.95))
        h = int(w * r.uniform(0.4, 0.8))
        is_chart = r.random() < 0.4 if chart is None else chart
        if is_chart:
            svg = self.svg_chart(w, h, en)
            label, prefix = "chart_title", ("Figure" if en else r.choice(["Grafik", "Şekil"]))
        else:
            svg = self.svg_photo(w, h) if r.random() < 0.6 else self.svg_diagram(w, h, en)
            label, prefix = "figure_title", ("Figure" if en else r.choice(["Şekil", "Şekil", "Resim", "Fotoğraf"]))
        al = r.choice(["center", "center", "left"])
        wrap = f'<div style="display:flex;justify-content:{"center" if al == "center" else "flex-start"};margin:0.5em 0">{svg}</div>'
        if r.random() < 0.15:
            return wrap
        cap = self.caption(label, prefix, self.fig_no, en)
        self.fig_no += 1
        return f"<div>{wrap + cap if r.random() < 0.8 else cap + wrap}</div>"

    def signature_svg(self, w=None, h=None):
        r = self.r
        w = w or r.randint(90, 200)
        h = h or r.randint(35, 80)
        pts = []
        x = r.uniform(0, 0.1) * w
        d = []
        strokes = r.randint(1, 3)
        allx, ally = [], []
        for s in range(strokes):
            x = r.uniform(0, 0.3) * w if s else x
            y = r.uniform(0.2, 0.8) * h
            seg = [f"M{x:.1f},{y:.1f}"]
            allx.append(x)
            ally.append(y)
            for _ in range(r.randint(3, 8)):
                c1 = (x + r.uniform(-10, 40), r.uniform(0, h))
                c2 = (x + r.uniform(0, 50), r.uniform(0, h))
                x = min(w, x + r.uniform(10, 45))
                y = r.uniform(0.1, 0.9) * h
                seg.append(f"C{c1[0]:.1f},{c1[1]:.1f} {c2[0]:.1f},{c2[1]:.1f} {x:.1f},{y:.1f}")
                allx += [c1[0], c2[0], x]
                ally += [c1[1], c2[1], y]
            d.append(" ".join(seg))
            pts.append(seg)
        sw = r.uniform(1.0, 2.6)
        # The box of a Bezier curve lies within the box of its control points; the view box is that box.
        x0, x1, y0, y1 = min(allx) - sw, max(allx) + sw, min(ally) - sw, max(ally) + sw
        col = r.choice(INK_SIGN)
        return (f'<svg data-label="image" width="{x1 - x0:.0f}" height="{y1 - y0:.0f}" viewBox="{x0:.1f} {y0:.1f} {x1 - x0:.1f} {y1 - y0:.1f}" '
                f'style="display:block"><path d="{" ".join(d)}" fill="none" stroke="{col}" stroke-width="{sw:.2f}" '
                f'stroke-linecap="round" stroke-linejoin="round"/></svg>')

    def seal_html(self, city=None, court=None, style=""):
        r, ts = self.r, self.ts
        col = r.choice(INK_STAMP)
        op = r.uniform(0.5, 0.92)
        ang = r.uniform(-25, 25)
        if r.random() < 0.55:
            d = r.randint(85, 150)
            rad = d / 2 - 3
            pid = f"p{r.randint(0, 10**9)}"
            ring = tr_upper(f"T.C. {city or r.choice(CITIES)} {court or r.choice(['ADLİYESİ', 'İCRA DAİRESİ', 'NOTERLİĞİ', 'BELEDİYESİ', 'BAROSU'])}")
            fs = max(7, min(13, 2 * math.pi * (rad - 10) / max(len(ring), 1) * 1.5))
            rin = rad - fs - 4
            centre = r.choice(["★", "T.C.", ts.date(), "MÜHÜR", str(r.randint(1, 40)), "✦"])
            inner = (f'<circle cx="{d / 2}" cy="{d / 2}" r="{rad:.1f}" fill="none" stroke="{col}" stroke-width="{r.choice([2, 2.5, 3])}"/>'
                     f'<circle cx="{d / 2}" cy="{d / 2}" r="{rin:.1f}" fill="none" stroke="{col}" stroke-width="1.2"/>'
                     f'<defs><path id="{pid}" d="M{d / 2 - (rad - fs * 0.5 - 3):.1f},{d / 2} a{rad - fs * 0.5 - 3:.1f},{rad - fs * 0.5 - 3:.1f} 0 1,1 {2 * (rad - fs * 0.5 - 3):.1f},0 a{rad - fs * 0.5 - 3:.1f},{rad - fs * 0.5 - 3:.1f} 0 1,1 -{2 * (rad - fs * 0.5 - 3):.1f},0"/></defs>'
                     f'<text font-size="{fs:.1f}" font-weight="bold" fill="{col}" dominant-baseline="middle"><textPath href="#{pid}">{esc(ring)}</textPath></text>'
                     f'<text x="{d / 2}" y="{d / 2 + 4}" font-size="{max(8, rin / 3.2):.1f}" font-weight="bold" fill="{col}" text-anchor="middle">{esc(centre)}</text>')
            return (f'<svg data-label="seal" width="{d}" height="{d}" viewBox="0 0 {d} {d}" style="display:block;opacity:{op:.2f};{self.ff()};{style}">'
                    f'<g transform="rotate({ang:.1f} {d / 2} {d / 2})">{inner}</g></svg>')
        lines = [r.choice(STAMP_WORDS)]
        for _ in range(r.randint(1, 3)):
            lines.append(r.choice([ts.date(), ts.name(), f"Sayı: {r.randint(1, 99999)}", tr_upper(ts.tr_word()), ts.case_no()]))
        fs = r.choice([8, 9, 10, 11])
        border = r.choice([f"3px double {col}", f"2px solid {col}", f"1.5px solid {col}"])
        body = "<br>".join(esc(s) for s in lines)
        inner = f'<div style="border-top:1px solid {col};margin-top:3px;padding-top:2px">{body}</div>' if r.random() < 0.4 else body
        return (f'<div data-label="seal" style="display:inline-block;border:{border};padding:4px 8px;color:{col};opacity:{op:.2f};'
                f'font-weight:bold;font-size:{fs}pt;line-height:1.2;text-align:center;transform:rotate({ang:.1f}deg);{self.ff()};{style}">{inner}</div>')

    def sign_block(self, roles, city=None, court=None, seal_p=0.5, sign_p=0.6, align=None):
        """A row of signature cells: signature curve (image) over the name and title lines (text); stamps overlap."""
        r, ts = self.r, self.ts
        cells = []
        for role in roles:
            lines = [role]
            if r.random() < 0.8:
                lines.append(ts.name())
            if r.random() < 0.4:
                lines.append(r.choice([f"{r.randint(10000, 999999)}", "e-imzalıdır", "¸", "(İmza)", ts.date()]))
            if "¸" in lines:
                lines.remove("¸")
                lines[-1] += " ¸"
            sig = self.signature_svg() if r.random() < sign_p else ""
            sig_first = r.random() < 0.35
            txt = self.block("text", "<br>".join(esc(x) for x in lines), "text-align:center;margin:0")
            inner = f'<div style="display:flex;flex-direction:column;align-items:center">{sig if sig_first else ""}{txt}{"" if sig_first else sig}</div>'
            cells.append(f'<div style="position:relative;min-width:130px">{inner}</div>')
        if r.random() < seal_p:
            k = r.randrange(len(cells))
            dx, dy = r.randint(-80, 60), r.randint(-70, 10)
            cells[k] = cells[k].replace('min-width:130px">', f'min-width:130px"><div style="position:absolute;left:{dx}px;top:{dy}px;z-index:2">{self.seal_html(city, court)}</div>', 1)
        just = align or (r.choice(["space-around", "space-between", "flex-end", "center"]) if len(cells) > 1 else r.choice(["flex-end", "flex-end", "center", "flex-start"]))
        return f'<div data-tail style="display:flex;justify-content:{just};gap:20px;margin-top:{r.choice([0.5, 1, 2])}em;padding:0 {r.randint(0, 40)}px">{"".join(cells)}</div>'

    # --- page furniture --------------------------------------------------------------------------------------------
    def fixed(self, label, text, css, raw=False):
        lab = f' data-label="{label}"' if label else ""
        self.abs_parts.append(f'<div{lab} style="position:absolute;{css}">{text if raw else esc(text)}</div>')

    def page_number(self, no, total, en=False):
        r = self.r
        fmt = r.choice(["{n}/{t}", "- {n} -", "Sayfa {n} / {t}", "{n}", "Sayfa {n}", "{n} / {t}", "Page {n} of {t}"] if not en
                       else ["{n}", "- {n} -", "Page {n} of {t}", "{n}/{t}", "Page {n}"])
        t = fmt.format(n=no, t=total)
        pos = r.choice(["bc", "bc", "br", "br", "tr", "bl"])
        fs = self.size - r.choice([0, 1, 2])
        if pos[0] == "b":
            self.num_bottom = r.randint(18, max(20, self.mb - 14))
            self.num_top_from_bottom = self.num_bottom + fs * 4 / 3 * 1.5
            y = f"bottom:{self.num_bottom}px"
        else:
            y = f"top:{r.randint(14, max(16, self.mt - 16))}px"
        if pos[1] == "c":
            x = "left:0;right:0;text-align:center"
        elif pos[1] == "r":
            x = f"right:{self.mr}px;text-align:right"
        else:
            x = f"left:{self.ml}px"
        self.fixed("number", t, f"{y};{x};font-size:{fs}pt")
        return pos

    def running_header(self, text, num_pos):
        r = self.r
        fs = self.size - r.choice([0, 1, 2, 3])
        rule = f"border-bottom:1px solid {self.ink};padding-bottom:2px;" if r.random() < 0.4 else ""
        y = r.randint(14, max(16, self.mt - 22))
        if num_pos == "tr" or r.random() < 0.5:
            al = f"left:{self.ml}px;right:{self.mr + (90 if num_pos == 'tr' else 0)}px;text-align:left"
        else:
            al = f"left:{self.ml}px;right:{self.mr}px;text-align:{r.choice(['center', 'right'])}"
        self.fixed("header", f'<span>{esc(text)}</span>', f"top:{y}px;{al};font-size:{fs}pt;{rule}", raw=True)
        self.mt = max(self.mt, y + 30)

    def footer(self, en=False):
        r, ts = self.r, self.ts
        k = r.random()
        if en:
            lines = [f"{ts.en_words(2).title()} Ltd. · {ts.address()} · Tel {r.randint(100, 999)} {r.randint(1000, 9999)}"]
        elif k < 0.45:
            lines = [f"Adres: {ts.address()}", f"{ts.identity()} Faks: 0({r.randint(212, 488)}) {r.randint(100, 999)} {r.randint(10, 99)} {r.randint(10, 99)}"]
            if r.random() < 0.5:
                lines.append(f"e-posta: {ts.email()}")
        elif k < 0.8:
            code = "".join(r.choice("ABCDEFGHJKLMNPRSTUVYZabcdefhkmnprstuvyz23456789") for _ in range(7))
            lines = [f"Bu evrak 5070 sayılı Elektronik İmza Kanunu hükümlerine göre güvenli elektronik imza ile imzalanmıştır. "
                     f"UYAP Doküman Doğrulama ekranından {code} - {r.randint(1000, 9999)}{r.choice('abcdef')} kodu ile doğrulayabilirsiniz."]
        else:
            lines = [ts.address(), ts.email()]
        fs = self.size - r.choice([2, 3, 3, 4])
        rule = f"border-top:1px solid {self.ink};padding-top:3px;" if r.random() < 0.5 else ""
        al = r.choice(["center", "left", "center"])
        bottom = r.randint(10, 30)
        if self.num_top_from_bottom:
            # The footer and a page number at the foot never share a box: the footer goes below or above it.
            if self.num_bottom > 30 + fs * 4 / 3 * 1.3 * len(lines) * 2:
                bottom = r.randint(6, 12)
            else:
                bottom = int(self.num_top_from_bottom + 4)
        self.fixed("footer", "<br>".join(esc(x) for x in lines), f"bottom:{bottom}px;left:{self.ml}px;right:{self.mr}px;text-align:{al};font-size:{fs}pt;line-height:1.2;{rule}", raw=True)
        self.mb = max(self.mb, bottom + (fs * 1.6) * len(lines) * (2 if len(lines[0]) > 90 else 1) + 30)

    def aside(self):
        r = self.r
        code = "".join(r.choice("ABCDEFGHJKLMNPRSTUVYZ23456789") for _ in range(8))
        t = r.choice([f"Bu belge 5070 sayılı kanun hükümlerince güvenli elektronik imza ile imzalanmıştır. Doğrulama kodu: {code}",
                      f"Doğrulama Kodu: {code}", f"UYAP Bilişim Sistemi - {self.ts.date()} - {code}",
                      f"Evrak No: {r.randint(10**6, 10**8)} {code}"])
        fs = r.choice([6, 7, 8, 9])
        left = r.random() < 0.7
        x = f"left:{r.randint(6, max(8, self.ml - 24))}px" if left else f"right:{r.randint(6, max(8, self.mr - 24))}px"
        y = r.randint(150, 600)
        flip = "transform:rotate(180deg);" if r.random() < 0.6 else ""
        self.fixed("aside_text", t, f"{x};top:{y}px;writing-mode:vertical-rl;{flip}font-size:{fs}pt;color:#444;max-height:{PAGE_H - y - 40}px")

    def header_logo(self):
        r, ts = self.r, self.ts
        s = r.randint(48, 90)
        col = r.choice(["#b01c2e", "#1d3fb8", "#222", "#0b6b3a", "#7b3db5"])
        if r.random() < 0.5:
            inner = (f'<circle cx="{s / 2}" cy="{s / 2}" r="{s / 2 - 2}" fill="{col}"/><circle cx="{s * 0.45}" cy="{s / 2}" r="{s * 0.28}" fill="#fff"/>'
                     f'<circle cx="{s * 0.52}" cy="{s / 2}" r="{s * 0.22}" fill="{col}"/><polygon points="{star(s * 0.72, s / 2, s * 0.1)}" fill="#fff"/>')
        else:
            ini = "".join(tr_upper(w[:1]) for w in ts.tr_words(2).split()[:2])
            inner = (f'<rect x="1" y="1" width="{s - 2}" height="{s - 2}" rx="{r.choice([0, 8, s / 2])}" fill="{col}"/>'
                     f'<text x="{s / 2}" y="{s * 0.62}" font-size="{s * 0.4:.0f}" font-weight="bold" fill="#fff" text-anchor="middle">{esc(ini)}</text>')
        return f'<svg data-label="header_image" width="{s}" height="{s}" viewBox="0 0 {s} {s}" style="display:block;{self.ff()}">{inner}</svg>'

    def footer_mark(self):
        """A code printed in the footer: a square code of cells or a bar code (footer_image)."""
        r = self.r
        if r.random() < 0.5:
            n = r.choice([21, 25, 29])
            cell = r.choice([2, 2.5, 3])
            rects = "".join(f'<rect x="{x * cell}" y="{y * cell}" width="{cell}" height="{cell}"/>' for y in range(n) for x in range(n)
                            if (min(x, y) < 7 and max(x, y) < 7 and (x in (0, 6) or y in (0, 6) or 2 <= x <= 4 and 2 <= y <= 4))
                            or (7 < x or 7 < y) and r.random() < 0.5)
            w = h = n * cell
        else:
            x, bars = 0.0, []
            while x < 150:
                bw = r.choice([1, 1, 2, 3])
                if r.random() < 0.55:
                    bars.append(f'<rect x="{x}" y="0" width="{bw}" height="36"/>')
                x += bw
            rects, w, h = "".join(bars), x, 36
        side = f"right:{self.mr}px" if r.random() < 0.6 else f"left:{self.ml}px"
        bottom = r.randint(12, 40)
        self.fixed("footer_image", f'<svg width="{w:.0f}" height="{h:.0f}" viewBox="0 0 {w:.1f} {h:.1f}" style="display:block" fill="#111">{rects}</svg>',
                   f"bottom:{bottom}px;{side}", raw=True)
        self.mb = max(self.mb, bottom + h + 24)

    def footnotes(self, n):
        r = self.r
        fs = max(7, self.size - r.choice([2, 3, 3, 4]))
        out = [f'<div style="width:{r.choice([30, 35, 40, 100])}%;border-top:1px solid {self.ink};margin-top:0.6em"></div>']
        en = self.en
        for _ in range(n):
            body = self.en_sentence() if en else self.tr_sentence()
            if r.random() < 0.4:
                body += " " + (self.en_sentence() if en else self.tr_sentence())
            out.append(self.block("footnote", f"<sup>{self.note_no}</sup> {esc(body)}", f"font-size:{fs}pt;line-height:1.2;margin:1px 0;text-align:{self.align}"))
            self.note_no += 1
        return f'<div data-tail>{"".join(out)}</div>'

    # --- assembly --------------------------------------------------------------------------------------------------
    def html(self, top, flow, columns=None, tail=""):
        """top: full-width blocks; flow: blocks in one column, or columns: a list of two block lists."""
        r = self.r
        body_h = PAGE_H - self.mt - self.mb
        inner = top
        if columns:
            gap = r.randint(18, 40)
            rule = f"border-left:1px solid {self.ink};padding-left:{gap / 2:.0f}px;" if r.random() < 0.2 else ""
            cols = "".join(f'<div data-flow style="flex:1 1 0;min-width:0;display:flex;flex-direction:column;overflow:hidden;{rule if i else ""}">{c}</div>'
                           for i, c in enumerate(columns))
            inner += f'<div style="flex:1 1 0;min-height:0;display:flex;gap:{gap}px">{cols}</div>'
        else:
            inner += flow
        inner += tail
        css = (f"html,body{{margin:0;padding:0;background:#fff}}"
               f"#page{{position:relative;width:{PAGE_W}px;height:{PAGE_H}px;overflow:hidden;{self.ff()};font-size:{self.size}pt;"
               f"line-height:{self.lh};color:{self.ink};font-kerning:normal}}"
               f"[data-flow]>*{{flex:none}} sup{{line-height:0}} table{{line-height:1.25}}"
               f"#flow{{position:absolute;left:{self.ml}px;top:{self.mt}px;width:{PAGE_W - self.ml - self.mr}px;height:{body_h:.0f}px;"
               f"display:flex;flex-direction:column;overflow:hidden}}")
        return (f'<!doctype html><html lang="tr"><head><meta charset="utf-8"><style>{css}</style></head><body>'
                f'<div id="page">{"".join(self.abs_parts)}<div id="flow" data-flow>{inner}</div></div></body></html>')


def star(cx, cy, rad):
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        rr = rad if i % 2 == 0 else rad * 0.4
        pts.append(f"{cx + rr * math.cos(a):.1f},{cy + rr * math.sin(a):.1f}")
    return " ".join(pts)


# --- page kinds ------------------------------------------------------------------------------------------------------
def case_furniture(p, first, no, total, esas, karar=None, en=False):
    r = p.r
    num_pos = p.page_number(no, total, en) if r.random() < 0.85 else "none"
    if not first and r.random() < 0.85:
        p.running_header(f"{esas} Esas" + (f" – {karar} Karar" if karar and r.random() < 0.7 else "") if not en
                         else f"{p.ts.en_words(r.randint(2, 5)).title()} — {p.ts.date()}", num_pos)
    elif first and r.random() < 0.2:
        p.running_header(r.choice([f"UYAP Bilişim Sistemi {p.ts.date()}", f"Dosya No: {esas}", p.ts.date()]) if not en else p.ts.date(), num_pos)
    if r.random() < 0.55:
        p.footer(en)
    if r.random() < 0.3:
        p.aside()
    if r.random() < 0.06:
        p.footer_mark()
    if r.random() < 0.06:
        p.fixed(None, p.seal_html(), f"left:{r.randint(40, 600)}px;top:{r.randint(80, 900)}px;z-index:3", raw=True)


def esas_no(r):
    y = r.randint(2012, 2026)
    return f"{y}/{r.randint(1, 2999)}", f"{y + r.choice([0, 0, 1])}/{r.randint(1, 2999)}"


_TAG = re.compile(r"<[^>]+>")
_SVG_H = re.compile(r'<svg[^>]*? height="(\d+)')


def est_lines(p, block_html):
    """A rough height of a block in body lines of the page's full text width, to stop composing well past a page."""
    line_px = p.size * 4 / 3 * p.lh
    width = p.avail or (PAGE_W - p.ml - p.mr)
    cpl = max(10.0, width / (p.size * 4 / 3 * 0.5))
    text = len(_TAG.sub("", block_html))
    lines = text / cpl + block_html.count("<div") * 0.6 + block_html.count("<tr") * 1.3
    lines += sum(int(h) for h in _SVG_H.findall(block_html)) / line_px
    return lines * width / (PAGE_W - p.ml - p.mr)


def page_lines(p):
    return (PAGE_H - p.mt - p.mb) / (p.size * 4 / 3 * p.lh) * (2 if p.avail else 1)


def body_blocks(p, n, en=False, heads=True, tables=0.12, figures=0.0, lists=0.15):
    r = p.r
    out = []
    num = 1
    budget = 1.4 * page_lines(p)
    last_head = False
    for i in range(n):
        if sum(est_lines(p, b) for b in out) > budget:
            break
        k = r.random()
        if heads and not last_head and (k < 0.16 or (i == 0 and r.random() < 0.4)):
            last_head = True
            h = r.choice(SECTION_EN) if en else r.choice(SECTION_TR)
            if p.head_caps_num:
                p.sec_no += 1
                if p.sec_style == "A)" and not en:
                    h = f"{'ABCDEFGHIJKLMNOPRSTUVYZ'[(p.sec_no - 1) % 23]}) {h}"
                elif p.sec_style == "I.":
                    h = f"{['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII', 'IX', 'X', 'XI', 'XII'][(p.sec_no - 1) % 12]}. {h}"
                else:
                    h = f"{p.sec_no}. {h}"
            if not en and r.random() < 0.7:
                h += r.choice([" :", ":", ""])
            out.append(p.heading(tr_upper(h) if (not en and r.random() < 0.8) else h))
            continue
        last_head = False
        if k < 0.16:
            out.append(p.para(en))
        elif k < 0.16 + tables:
            out.append(p.table_with_caption(en))
        elif k < 0.16 + tables + figures:
            out.append(p.figure(en))
        elif k < 0.16 + tables + figures + lists:
            if r.random() < 0.6:
                c = r.randint(2, 5)
                out.append(p.numbered(num, c, en))
                num += c
            else:
                out.append(p.bullets(r.randint(2, 5), en))
        else:
            out.append(p.para(en))
    if last_head:
        out.append(p.para(en))
    return out


def kind_karar(p, first, no, total):
    r, ts = p.r, p.ts
    esas, karar = esas_no(r)
    case_furniture(p, first, no, total, esas, karar)
    top = []
    city = court = None
    if first:
        if r.random() < 0.15:
            top.append(f'<div style="display:flex;justify-content:center;margin-bottom:4px">{p.header_logo()}</div>')
        lh, city, court = p.letterhead()
        top.append(lh)
        kinds = [r.choice(["GEREKÇELİ KARAR", "KARAR", "ARA KARAR", "GEREKÇELİ KARAR", "İLAM"])]
        if r.random() < 0.4:
            kinds.insert(0, "TÜRK MİLLETİ ADINA")
        if r.random() < 0.5:
            top.append(p.block("doc_title", "<br>".join(esc(k) for k in kinds), f"text-align:center;font-weight:bold;font-size:{p.size + r.choice([0, 1, 2])}pt;margin:0.6em 0"))
        else:
            top += [p.doc_kind(k) for k in kinds]
        kv = [("ESAS NO", esas), ("KARAR NO", karar)]
        top.append(p.kv_lines(kv))
        if r.random() < 0.8:
            roles = r.sample(["HAKİM", "KATİP", "BAŞKAN", "ÜYE", "C. SAVCISI"], r.randint(1, 3))
            top.append(p.kv_lines([(x, f"{ts.name()} {r.randint(10000, 999999)}") for x in roles]))
        for h in r.sample(["DAVACI", "VEKİLİ", "DAVALI", "VEKİLİ", "DAVALI VEKİLİ"], r.randint(2, 4)):
            top.append(p.party(h))
        if r.random() < 0.8:
            top.append(p.kv_lines([("DAVA", tr_title(ts.tr_words(r.randint(1, 4)).rstrip(".,:;?!…"))), ("DAVA TARİHİ", ts.date()),
                                    ("KARAR TARİHİ", ts.date())] + ([("K.YAZIM TARİHİ", ts.date())] if r.random() < 0.5 else [])))
        if r.random() < 0.7:
            top.append(p.para(text="Mahkememizde görülmekte olan " + tr_title(ts.tr_word()) + " davasının yapılan açık yargılaması sonunda, dosya incelendi, GEREĞİ DÜŞÜNÜLDÜ:"))
    last_page = no == total
    flow = body_blocks(p, r.randint(1, 12) if last_page else 40, lists=0.2)
    if last_page and r.random() < 0.8:
        flow.append(p.heading(r.choice(["HÜKÜM :", "HÜKÜM:", "H Ü K Ü M"])))
        flow.append(p.para(text="Gerekçesi yukarıda açıklandığı üzere;", indent=0))
        flow.append(p.numbered(1, r.randint(2, 6)))
    if not first and r.random() < 0.6:
        flow.insert(0, p.carried_over())
    tail = ""
    if last_page or r.random() < 0.2:
        if r.random() < 0.3:
            flow.append(p.para(text=f"Dair, {r.choice(LEGAL_PHRASES)} açıkça okunup usulen anlatıldı. {ts.date()}"))
        tail = p.sign_block(r.sample(["Katip", "Hakim", "Başkan", "Üye", "Zabıt Katibi"], r.randint(1, 3)), city, court)
    if r.random() < 0.15:
        tail += p.footnotes(r.randint(1, 2))
    return p.html("".join(top), "".join(flow), tail=tail)


def kind_tutanak(p, first, no, total):
    r, ts = p.r, p.ts
    esas, _ = esas_no(r)
    case_furniture(p, first, no, total, esas)
    top = []
    city = court = None
    if first:
        lh, city, court = p.letterhead()
        top.append(lh)
        top.append(p.doc_kind(r.choice(["DURUŞMA TUTANAĞI", "ÖN İNCELEME DURUŞMA TUTANAĞI", "TENSİP ZAPTI", "KEŞİF TUTANAĞI", "İFADE TUTANAĞI"])))
        top.append(p.kv_lines([("ESAS NO", f"{esas}"), ("CELSE NO", str(r.randint(1, 12))), ("DURUŞMA TARİHİ", ts.date())][: r.randint(2, 3)]))
        top.append(p.kv_lines([(x, f"{ts.name()} {r.randint(10000, 999999)}") for x in ["HAKİM", "KATİP"]]))
        for h in r.sample(["DAVACI", "VEKİLİ", "DAVALI", "VEKİLİ"], r.randint(2, 4)):
            top.append(p.party(h))
        if r.random() < 0.35:
            top.append(p.short_lines())
        top.append(p.para(text=f"Belli gün ve saatte {r.choice(['celse', 'duruşma'])} açıldı. Davacı vekili Av. {ts.name()} geldi, davalı {r.choice(['gelmedi', 'geldi', 'vekili geldi'])}. Açık yargılamaya başlandı."))
    flow = []
    for _ in range(30):
        if sum(est_lines(p, b) for b in flow) > 1.4 * page_lines(p):
            break
        k = r.random()
        if k < 0.2:
            flow.append(p.para(text=f"{r.choice(['Davacı vekili', 'Davalı vekili', 'Tanık', 'Bilirkişi', 'Davalı'])} {ts.name() if r.random() < 0.3 else ''} {r.choice(['dinlendi', 'sözlü beyanında', 'beyanında'])}: {p.para_text(False, 1, 4)}".replace("  ", " ")))
        elif k < 0.3:
            flow.append(p.heading(r.choice(["GEREĞİ DÜŞÜNÜLDÜ:", "ARA KARAR:", "G.D:", "TANIK BEYANLARI:"])))
        elif k < 0.45:
            flow.append(p.numbered(1, r.randint(2, 6)))
        elif k < 0.55:
            flow.append(p.short_lines())
        else:
            flow.append(p.para())
    if not first and r.random() < 0.6:
        flow.insert(0, p.carried_over())
    tail = ""
    if no == total or r.random() < 0.3:
        tail = p.sign_block(r.sample(["Katip", "Hakim", "Davacı Vekili", "Davalı", "Tanık"], r.randint(2, 4)), city, court, seal_p=0.35)
    return p.html("".join(top), "".join(flow), tail=tail)


def kind_dilekce(p, first, no, total):
    r, ts = p.r, p.ts
    esas, _ = esas_no(r)
    case_furniture(p, first, no, total, esas)
    top = []
    if first:
        city = r.choice(CITIES)
        addressee = r.choice([f"{city} NÖBETÇİ ASLİYE HUKUK MAHKEMESİ'NE", f"{city} {r.randint(1, 30)}. İŞ MAHKEMESİ'NE",
                              f"{city} CUMHURİYET BAŞSAVCILIĞI'NA", f"{city} {r.randint(1, 30)}. İCRA DAİRESİ MÜDÜRLÜĞÜ'NE",
                              f"{city} BÖLGE ADLİYE MAHKEMESİ İLGİLİ HUKUK DAİRESİ'NE", "SAYIN HAKİMLİĞİNE", f"{city} NÖBETÇİ AİLE MAHKEMESİ'NE"])
        if r.random() < 0.3:
            addressee = tr_title(addressee)
        if r.random() < 0.3:
            top.append(p.block("text", esc(ts.date()), "text-align:right"))
        top.append(p.block("doc_title", esc(addressee), f"text-align:{r.choice(['center', 'center', 'left'])};font-weight:bold;font-size:{p.size + r.choice([0, 1, 2])}pt;margin-bottom:1em"))
        if r.random() < 0.6:
            top.append(p.kv_lines([("DOSYA NO", f"{esas} {r.choice(['Esas', 'E.'])}")] + ([("KARAR NO", esas_no(r)[1])] if r.random() < 0.3 else [])))
        heads = ["DAVACI", "VEKİLİ", "DAVALI", "KONU"] if r.random() < 0.6 else r.sample(PARTY_HEADS, r.randint(2, 5))
        for h in heads:
            top.append(p.party(h))
        if r.random() < 0.4:
            top.append(p.kv_lines([("DAVA DEĞERİ", ts.amount())] + ([("HARCA ESAS DEĞER", ts.amount())] if r.random() < 0.3 else [])))
    flow = []
    if first or r.random() < 0.5:
        flow.append(p.heading(r.choice(["AÇIKLAMALAR :", "AÇIKLAMALAR", "OLAYLAR :", "İTİRAZLARIMIZ :", "İSTİNAF SEBEPLERİ :"])))
    n = 1
    for _ in range(r.randint(4, 14)):
        if r.random() < 0.6:
            c = r.randint(1, 3)
            flow.append(p.numbered(n, c))
            n += c
        else:
            flow.append(p.para())
    for h in ["HUKUKİ SEBEPLER", "DELİLLER", "SONUÇ VE İSTEM"]:
        if r.random() < 0.8:
            flow.append(p.heading(h + r.choice([" :", ":", ""])))
            if h == "DELİLLER" and r.random() < 0.5:
                flow.append(p.bullets(r.randint(2, 6)))
            else:
                flow.append(p.para(lo=1, hi=4))
    if not first and r.random() < 0.6:
        flow.insert(0, p.carried_over())
    tail = ""
    if no == total or r.random() < 0.5:
        tail = p.sign_block([r.choice(["Davacı Vekili", "Davacı", "Davalı Vekili", "Müşteki", "Dilekçe Sahibi"]) + (f"<br>Av. {ts.name()}" if False else "")],
                            seal_p=0.15, sign_p=0.75, align=r.choice(["flex-end", "flex-end", "center"]))
        if r.random() < 0.6:
            tail += f'<div data-tail>{p.heading(r.choice(["EKLER :", "EKLER:", "Ekler:"]), center=False)}{p.bullets(r.randint(1, 4))}</div>'
        if r.random() < 0.1:
            tail += p.footnotes(r.randint(1, 2))
    return p.html("".join(top), "".join(flow), tail=tail)


def kind_muzekkere(p, first, no, total):
    r, ts = p.r, p.ts
    esas, _ = esas_no(r)
    case_furniture(p, first, no, total, esas)
    top = []
    lh, city, court = p.letterhead()
    if r.random() < 0.4:
        top.append(f'<div style="display:flex;align-items:center;gap:16px;margin-bottom:6px">{p.header_logo()}<div style="flex:1">{lh}</div><div style="width:60px"></div></div>')
    else:
        top.append(lh)
    row = f'<div style="display:flex;justify-content:space-between;align-items:flex-start;margin:0.8em 0">{p.kv_lines([("Sayı", f"{esas} Esas"), ("Konu", tr_title(ts.tr_words(r.randint(1, 4)).rstrip(".,:;?!…")))])}{p.block("text", esc(ts.date()), "")}</div>'
    top.append(row)
    if r.random() < 0.6:
        top.append(p.doc_kind(r.choice(["MÜZEKKERE", "DAVETİYE", "TEBLİGAT", "YAZI", "İHTARNAME", "ÖDEME EMRİ"])))
    top.append(p.block("text", esc(r.choice([f"{r.choice(CITIES)} TAPU MÜDÜRLÜĞÜ'NE", f"{r.choice(CITIES)} EMNİYET MÜDÜRLÜĞÜ'NE", "SOSYAL GÜVENLİK KURUMU BAŞKANLIĞI'NA", f"{ts.name()}'E", "İLGİLİ MAKAMA"])),
                       "text-align:center;font-weight:bold;margin:0.8em 0"))
    flow = [p.para() for _ in range(r.randint(1, 4))]
    if r.random() < 0.4:
        flow.append(p.table_with_caption())
    flow.append(p.para(text=r.choice(["Rica olunur.", "Gereğinin yapılması rica olunur.", "Bilgilerinize rica ederim.", "Gereği bilgilerinize rica olunur."]), indent=p.indent))
    tail = p.sign_block([r.choice(["Yazı İşleri Müdürü", "Hakim", "İcra Müdürü", "Cumhuriyet Savcısı", "Müdür"])], city, court, seal_p=0.7,
                        align=r.choice(["flex-end", "center"]))
    if r.random() < 0.5:
        tail += f'<div data-tail>{p.bullets(r.randint(1, 3))}</div>'
    return p.html("".join(top), "".join(flow), tail=tail)


def kind_form(p, first, no, total):
    r, ts = p.r, p.ts
    en = r.random() < 0.15
    case_furniture(p, first, no, total, esas_no(r)[0], en=en)
    top = []
    if r.random() < 0.4:
        top.append(f'<div style="display:flex;align-items:center;gap:12px">{p.header_logo()}{p.block("doc_title", esc(r.choice(FORM_TITLES)), f"font-weight:bold;font-size:{p.size + 3}pt;margin:0")}</div>')
    else:
        top.append(p.doc_kind(r.choice(FORM_TITLES)))
    flow = []
    for _ in range(r.randint(2, 6)):
        k = r.random()
        if k < 0.45:
            flow.append(p.table(en, rows=r.randint(3, 10), cols=r.choice([2, 2, 3, 4]), form=True))
        elif k < 0.65:
            flow.append(p.kv_lines([(tr_title(ts.tr_words(r.randint(1, 3)).rstrip(".,:;?!…")), r.choice([ts.name, ts.date, ts.amount, ts.address, ts.case_no])())
                                    for _ in range(r.randint(2, 6))]))
        elif k < 0.8:
            boxes = " ".join(f"{r.choice(['☐', '☒', '☑', '□', '■'])} {tr_title(ts.tr_word())}" for _ in range(r.randint(2, 5)))
            flow.append(p.block("text", esc(boxes), ""))
        elif k < 0.9:
            flow.append(p.heading(tr_upper(ts.tr_words(r.randint(1, 3)).rstrip(".,:;?!…"))))
        else:
            flow.append(p.para(en, lo=1, hi=3))
    tail = p.sign_block(r.sample(["Tebliğ Eden", "Tebellüğ Eden", "Müdür", "Başvuran", "Memur", "Onaylayan"], r.randint(1, 3)), seal_p=0.5, sign_p=0.5)
    return p.html("".join(top), "".join(flow), tail=tail)


def kind_bilirkisi(p, first, no, total):
    r, ts = p.r, p.ts
    esas, _ = esas_no(r)
    case_furniture(p, first, no, total, esas)
    top = []
    if first:
        if r.random() < 0.6:
            lh, _, _ = p.letterhead()
            top.append(lh)
        top.append(p.doc_kind(r.choice(["BİLİRKİŞİ RAPORU", "BİLİRKİŞİ EK RAPORU", "TEKNİK BİLİRKİŞİ RAPORU", "HESAP RAPORU", "KEŞİF RAPORU"])))
        top.append(p.kv_lines([("DOSYA NO", f"{esas} Esas"), ("RAPOR TARİHİ", ts.date()), ("BİLİRKİŞİ", ts.name())][: r.randint(1, 3)]))
    flow = []
    special = r.random()
    if special < 0.2:
        flow.append(p.heading(r.choice(["İÇİNDEKİLER", "İçindekiler"]), center=r.random() < 0.5))
        flow.append(toc(p))
    elif special < 0.35:
        flow.append(p.heading(r.choice(["ÖZET", "Özet", "ÖZ"])))
        flow.append(p.para(label="abstract", lo=4, hi=9))
        if r.random() < 0.5:
            flow.append(p.block("abstract", esc("Anahtar Kelimeler: " + ", ".join(ts.tr_word() for _ in range(r.randint(3, 6)))), ""))
    elif special < 0.55:
        flow += body_blocks(p, r.randint(0, 3), tables=0, figures=0)
        flow.append(p.heading(r.choice(["KAYNAKÇA", "Kaynakça", "KAYNAKLAR"])))
        flow += references(p, r.randint(4, 16))
    flow += body_blocks(p, 30, tables=0.15, figures=0.25, lists=0.12)
    if r.random() < 0.08:
        flow.insert(r.randint(0, len(flow)), formula(p))
    if not first and r.random() < 0.6:
        flow.insert(0, p.carried_over())
    tail = ""
    if no == total or r.random() < 0.2:
        tail = p.sign_block(r.sample(["Bilirkişi", "Bilirkişi", "Mali Müşavir", "İnşaat Mühendisi", "Bilirkişi Heyeti"], r.randint(1, 2)), seal_p=0.2)
    if r.random() < 0.25:
        tail += p.footnotes(r.randint(1, 3))
    return p.html("".join(top), "".join(flow), tail=tail)


def toc(p):
    r, ts = p.r, p.ts
    lines = []
    page = r.randint(1, 4)
    for i in range(r.randint(5, 18)):
        t = (f"{i + 1}. " if r.random() < 0.7 else "") + (ts.en_words(r.randint(1, 5)) if p.en else tr_title(ts.tr_words(r.randint(1, 5)).rstrip(".,:;?!…")))
        page += r.randint(0, 4)
        lines.append(f'<div style="display:flex;align-items:baseline"><span style="white-space:nowrap">{esc(t)}</span>'
                     f'<span style="flex:1;border-bottom:1px dotted {p.ink};margin:0 4px"></span><span>{page}</span></div>')
    return f'<div data-label="content" style="margin-bottom:{p.pgap}em">{"".join(lines)}</div>'


def references(p, n):
    r, ts = p.r, p.ts
    out = []
    style = r.choice(["[{}]", "{}.", ""])
    for i in range(n):
        if p.en:
            t = f"{ts.name()}, {ts.name()}. {ts.en_words(r.randint(4, 10))}. {ts.en_words(r.randint(1, 3)).title()}, {r.randint(1, 40)}({r.randint(1, 12)}):{r.randint(1, 300)}–{r.randint(301, 600)}, {r.randint(1980, 2025)}."
        else:
            t = f"{tr_upper(ts.name().split()[-1])}, {ts.name().split()[0]}: {tr_title(ts.tr_words(r.randint(3, 8)).rstrip('.,:;?!…'))}, {r.choice(['Ankara', 'İstanbul', 'İzmir'])} {r.randint(1985, 2025)}, s. {r.randint(1, 900)}."
        mark = style.format(i + 1) + " " if style else ""
        out.append(p.block("reference", esc(mark + t), f"padding-left:2em;text-indent:-2em;font-size:{p.size - r.choice([0, 1])}pt;text-align:{p.align}"))
    return out


def formula(p):
    r = p.r
    v = lambda: r.choice("xyzabnkmtpqRSTFE")  # noqa: E731
    num = f'<i>{v()}</i><sub>{r.randint(1, 9)}</sub> + {r.randint(2, 9)}<i>{v()}</i>'
    den = f'{r.choice(["2", "n", "√<i>k</i>", "(1 + <i>r</i>)<sup>t</sup>"])}'
    frac = f'<span style="display:inline-flex;flex-direction:column;vertical-align:middle;text-align:center"><span style="border-bottom:1px solid currentColor;padding:0 3px">{num}</span><span>{den}</span></span>'
    lhs = f'<i>{v()}</i>({"<i>" + v() + "</i>"}) = '
    extra = r.choice(["", f" − ∑<sub><i>i</i>=1</sub><sup><i>n</i></sup> <i>{v()}</i><sub><i>i</i></sub>", f" · {r.uniform(0.1, 9):.2f}", f" + <i>{v()}</i><sup>2</sup>"])
    eq = f'<span data-label="formula" style="display:inline-block;font-family:\'DejaVu Serif\',serif;font-size:{p.size + 1}pt">{lhs}{frac}{extra}</span>'
    no = ""
    if r.random() < 0.8:
        no = f'<span data-label="formula_number" style="position:absolute;right:0">({p.eq_no})</span>'
        p.eq_no += 1
    return f'<div style="position:relative;display:flex;justify-content:center;align-items:center;margin:0.5em 0">{eq}{no}</div>'


def algorithm(p):
    r, ts = p.r, p.ts
    lines = [f"<b>Algorithm {r.randint(1, 5)}</b> {esc(ts.en_words(r.randint(2, 5)))}"]
    ind = 0
    for i in range(r.randint(5, 12)):
        kw = r.choice(["for", "if", "return", "", "", "while", "else"])
        body = f"<b>{kw}</b> {esc(ts.en_words(r.randint(1, 4)).lower())} ← {r.randint(0, 99)}" if kw else f"{esc(ts.en_words(r.randint(1, 3)).lower())} ← {esc(ts.en_words(1).lower())} + 1"
        lines.append(f'<div style="padding-left:{ind * 1.2 + 1.5}em">{i + 1}: {body}</div>')
        ind = max(0, min(3, ind + (1 if kw in ("for", "if", "while") else -1 if r.random() < 0.3 else 0)))
    return (f'<div data-label="algorithm" style="border-top:1.5px solid {p.ink};border-bottom:1.5px solid {p.ink};padding:3px 0;margin:0.5em 0;'
            f'font-size:{p.size - 1}pt;line-height:1.3">{"".join(lines)}</div>')


def kind_report(p, first, no, total):
    """An article or a report, in English or (as often) in Turkish, in one or two columns."""
    r, ts = p.r, p.ts
    en = r.random() < 0.5
    p.en = en
    case_furniture(p, first, no, total, "", en=True)
    top = []
    if first:
        if r.random() < 0.3:
            top.append(f'<div style="display:flex;justify-content:{r.choice(["flex-start", "center", "flex-end"])}">{p.header_logo()}</div>')
        title = ts.en_words(r.randint(4, 12)).title() if en else tr_title(ts.tr_words(r.randint(3, 9)))
        top.append(p.block("doc_title", esc(title.rstrip(".,:;?!…")), f"text-align:center;font-weight:bold;font-size:{p.size + r.randint(3, 8)}pt;line-height:1.2;margin:0.3em 0 0.6em"))
        top.append(p.block("text", esc(", ".join(ts.name() for _ in range(r.randint(1, 4)))), "text-align:center"))
        for lang_en in ([en] if r.random() < 0.7 else [False, True]):
            if r.random() < 0.6:
                top.append(p.block("paragraph_title", "Abstract" if lang_en else r.choice(["Özet", "ÖZET", "Öz"]), "text-align:center;font-weight:bold;margin-top:0.6em"))
                top.append(p.block("abstract", esc(p.para_text(lang_en, 4, 8)), f"text-align:justify;margin:0 2em 1em;font-size:{p.size - 0.5}pt"))
    two = r.random() < 0.55
    if two:
        p.avail = (PAGE_W - p.ml - p.mr) / 2 - 20
    special = r.random()
    blocks = []
    if special < 0.15:
        blocks.append(p.heading("Contents" if en else r.choice(["İçindekiler", "İÇİNDEKİLER"])))
        blocks.append(toc(p))
    elif special < 0.35:
        blocks += body_blocks(p, r.randint(0, 3), en=en, tables=0)
        blocks.append(p.heading(r.choice(["References", "REFERENCES", "Bibliography"] if en else ["Kaynakça", "KAYNAKÇA", "Kaynaklar"])))
        blocks += references(p, r.randint(5, 18))
    blocks += body_blocks(p, 40, en=en, tables=0.12, figures=0.15, lists=0.1)
    for _ in range(r.choice([0, 0, 1, 2])):
        blocks.insert(r.randint(0, len(blocks)), formula(p))
    if r.random() < 0.12:
        blocks.insert(r.randint(0, len(blocks)), algorithm(p))
    tail = p.footnotes(r.randint(1, 3)) if r.random() < 0.3 else ""
    if two:
        half = len(blocks) // 2
        cols = ["".join(blocks[:half]), "".join(blocks[half:])]
        return p.html("".join(top), "", columns=cols, tail=tail)
    return p.html("".join(top), "".join(blocks), tail=tail)


def kind_letter_en(p, first, no, total):
    r, ts = p.r, p.ts
    p.en = True
    case_furniture(p, first, no, total, "", en=True)
    top = []
    if first:
        name = ts.en_words(r.randint(1, 3)).title().rstrip(".,:") + r.choice([" Ltd.", " Inc.", " & Partners", " Law Office", " GmbH"])
        logo = p.header_logo() if r.random() < 0.6 else ""
        top.append(f'<div style="display:flex;align-items:center;gap:12px;margin-bottom:1em">{logo}'
                   f'{p.block("header", esc(name) + "<br>" + esc(ts.address()), "font-size:" + str(p.size - 1) + "pt;margin:0")}</div>')
        top.append(p.block("text", esc(ts.date()), f"text-align:{r.choice(['left', 'right'])}"))
        top.append(p.block("text", "<br>".join(esc(x) for x in [ts.name(), ts.en_words(2).title(), ts.address()]), ""))
        top.append(p.block("paragraph_title", esc("Re: " + ts.en_words(r.randint(2, 6))), "font-weight:bold;margin:0.8em 0"))
        top.append(p.block("text", esc(f"Dear {r.choice(['Sir or Madam', ts.name()])},"), ""))
    flow = [p.para(True) for _ in range(r.randint(2, 8))]
    if r.random() < 0.25:
        flow.insert(r.randint(0, len(flow)), p.table_with_caption(True))
    flow.append(p.block("text", r.choice(["Sincerely,", "Yours faithfully,", "Kind regards,"]), ""))
    tail = p.sign_block([ts.en_words(2).title()], seal_p=0.15, sign_p=0.8, align=r.choice(["flex-start", "flex-end"]))
    return p.html("".join(top), "".join(flow), tail=tail)


def kind_table_page(p, first, no, total):
    r = p.r
    en = r.random() < 0.25
    p.en = en
    case_furniture(p, first, no, total, esas_no(r)[0], en=en)
    flow = []
    if r.random() < 0.4:
        flow.append(p.heading(p.ts.en_words(3) if en else tr_upper(p.ts.tr_words(r.randint(1, 4)).rstrip(".,:;?!…"))))
    flow.append(p.table_with_caption(en, rows=r.randint(15, 45)))
    if r.random() < 0.3:
        flow.append(p.para(en))
    return p.html("", "".join(flow))


def kind_figure_page(p, first, no, total):
    r = p.r
    en = r.random() < 0.3
    p.en = en
    case_furniture(p, first, no, total, esas_no(r)[0], en=en)
    flow = []
    for _ in range(r.randint(1, 3)):
        flow.append(p.figure(en, width=(PAGE_W - p.ml - p.mr) * r.uniform(0.5, 1.0)))
        if r.random() < 0.4:
            flow.append(p.para(en, lo=1, hi=3))
    return p.html("", "".join(flow))


def kind_sparse(p, first, no, total):
    r = p.r
    case_furniture(p, first, no, total, esas_no(r)[0])
    k = r.random()
    flow = []
    tail = ""
    if k < 0.3:
        flow.append(p.block("text", esc(r.choice(["Bu sayfa bilerek boş bırakılmıştır.", "İşbu sayfa boştur.", "This page is intentionally left blank."])),
                            f"text-align:center;margin-top:{r.randint(100, 400)}px"))
    elif k < 0.6:
        flow.append(p.para(lo=1, hi=4))
        tail = p.sign_block(r.sample(["Katip", "Hakim", "Müdür"], r.randint(1, 2)), seal_p=0.6)
    elif k < 0.75:
        lh, _, _ = p.letterhead()
        flow += [lh, p.para(lo=1, hi=3)]
    elif k < 0.9:
        # A short minute: its title, then one statement a line.
        flow += [p.doc_kind(r.choice(["DURUŞMA TUTANAĞI", "TUTANAK", "ARA KARAR", "ZABIT", "TENSİP ZAPTI"])), p.short_lines(r.randint(3, 8))]
    return p.html("", "".join(flow), tail=tail)


def kind_ledger(p, first, no, total):
    """A petition or decision page that carries one or two unruled ledgers near its top, so that the flow never
    drops them: road_bench's pages for the unruled tables of lawyers' documents."""
    r, ts = p.r, p.ts
    esas, karar = esas_no(r)
    case_furniture(p, first, no, total, esas, karar)
    top = []
    if first:
        lh, _, _ = p.letterhead()
        top.append(lh)
        top.append(p.kv_lines([("ESAS NO", esas), ("KARAR NO", karar)] if r.random() < 0.6 else [("DOSYA NO", esas)]))
    flow = []
    if r.random() < 0.7:
        flow.append(p.para(lo=1, hi=3))
    for what in r.sample(["costs", "parties", "claims"], r.choice([1, 1, 2])):
        head = {"costs": ["YARGILAMA GİDERLERİ", "MASRAF DÖKÜMÜ", "Yapılan Masraflar", "GİDER LİSTESİ"],
                "parties": ["TARAFLAR", "TARAF BİLGİLERİ", "Taraflar"],
                "claims": ["ALACAK KALEMLERİ", "TALEP EDİLEN ALACAKLAR", "Hesaplama Özeti"]}[what]
        flow.append(p.heading(r.choice(head) + r.choice([" :", ":", ""])))
        flow.append(p.ledger(what))
        if r.random() < 0.6:
            flow.append(p.para(lo=1, hi=3))
    for _ in range(r.randint(2, 6)):
        flow.append(p.para())
    tail = p.sign_block([r.choice(["Hakim", "Katip", "Davacı Vekili", "Bilirkişi"])], seal_p=0.3, sign_p=0.6,
                        align=r.choice(["flex-end", "center"])) if r.random() < 0.6 else ""
    return p.html("".join(top), "".join(flow), tail=tail)

KIND_FUNCS = {"karar": kind_karar, "tutanak": kind_tutanak, "dilekce": kind_dilekce, "muzekkere": kind_muzekkere,
              "form": kind_form, "bilirkisi": kind_bilirkisi, "report": kind_report, "letter_en": kind_letter_en,
              "table_page": kind_table_page, "figure_page": kind_figure_page, "sparse": kind_sparse,
              "ledger": kind_ledger}


def compose(seed, ts, kind=None):
    """The page of this seed: (html, meta) with meta = {seed, kind, dpi}. kind, when given, is any of KIND_FUNCS
    (ledger too, which no drawn page is), in place of the drawn one."""
    p = Page(seed, ts)
    p.en = False
    r = p.r
    kind = kind or p.pick(KINDS)
    dpi = p.pick(DPIS)
    total = r.choice([1, 1, 2, 2, 3, 3, 4, 5, 6, 8, 12])
    no = 1 if r.random() < 0.5 else r.randint(1, total)
    if kind in ("table_page", "figure_page", "sparse") and total == 1:
        total = r.randint(2, 9)
        no = r.randint(2, total)
    page_html = KIND_FUNCS[kind](p, no == 1, no, total)
    return page_html, {"seed": seed, "kind": kind, "dpi": dpi}


def main():
    import argparse
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True, help="directory for the HTML files")
    ap.add_argument("--first", type=int, required=True)
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--step", type=int, default=1, help="compose every step-th seed (for parallel composers)")
    ap.add_argument("--offset", type=int, default=0)
    ap.add_argument("--kind", choices=sorted(KIND_FUNCS), help="compose every page as this kind")
    a = ap.parse_args()
    out = Path(a.out)
    out.mkdir(parents=True, exist_ok=True)
    ts = TextSource(0)
    for seed in range(a.first + a.offset, a.first + a.count, a.step):
        page_html, meta = compose(seed, ts, a.kind)
        path = out / f"{seed:07d}.html"
        path.write_text(page_html, encoding="utf-8")
        meta["html"] = str(path)
        sys.stdout.write(json.dumps(meta) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
