"""Writes the OCR bench's Turkish pages: real sentences of case documents set in fonts the recognition model
never saw in training, damaged in ways its training did not use (a shadowed copy, strokes with gaps, a slight
smear). Deterministic from the page number.

    /usr/bin/python3 ocr/bench/make_turkish_pages.py OUT_DIR PAGES
"""
import random
import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONTS = ["/usr/share/fonts/truetype/freefont/FreeSerif.ttf", "/usr/share/fonts/truetype/freefont/FreeSerifBold.ttf",
         "/usr/share/fonts/opentype/linux-libertine/LinBiolinum_R.otf",
         "/usr/share/fonts/truetype/freefont/FreeSerifItalic.ttf"]
SENTENCES = """T.C. İSTANBUL ANADOLU 7. İŞ MAHKEMESİ
ESAS NO: 2024/1187 KARAR NO: 2025/342
DAVACI: Özgür Şahin, T.C. Kimlik No: 12345678901
VEKİLİ: Av. Gülşen Çağlayan, Bağdat Cad. No:12 Kadıköy/İSTANBUL
DAVALI: Doğan Yılmaz İnşaat Ticaret Limited Şirketi
KONU: İşçilik alacaklarının tahsili istemidir.
Müvekkil davalı şirkette 12.03.2019 tarihinden itibaren çalışmıştır.
İş sözleşmesi haklı bir neden olmaksızın işveren tarafından feshedilmiştir.
Kıdem ve ihbar tazminatı ile fazla mesai ücreti ödenmemiştir.
Davanın kabulü ile 12.500,00 TL alacağın yasal faiziyle tahsilini talep ederiz.
Yargılama giderleri ve vekalet ücretinin davalıya yükletilmesine karar verildi.
Tanık beyanları dinlenmiş, bilirkişi incelemesine karar verilmiştir.
Bilirkişi raporunda işçinin ücretinin 27.450,75 TL olduğu tespit edilmiştir.
Dosyanın incelenmesinde davacının hizmet süresinin dört yıl dokuz ay olduğu anlaşılmıştır.
Gerekçeli kararın tebliğinden itibaren iki hafta içinde istinaf yolu açıktır.
Tebliğ tarihi: 02.02.2025 Muhatap: Ayşe Öztürk, Üsküdar
Ödeme emrine itiraz süresi yedi gündür; itiraz edilmezse takip kesinleşir.
Kira bedelinin ödenmemesi nedeniyle tahliye talebimizin kabulüne karar verilmesini isteriz.
Şüpheli hakkında kovuşturmaya yer olmadığına dair karar verilmiştir.
Sanığın eylemine uyan Türk Ceza Kanunu'nun 142. maddesi gereğince cezalandırılmasına,
HÜKÜM: Davanın kısmen kabulüne, fazlaya ilişkin talebin reddine,
Duruşma 15 Nisan 2025 Salı günü saat 10:30'a ertelendi.
Ekler: 1- Sözleşme örneği 2- İhtarname 3- Banka dekontları
Harç ve masraflar: peşin harç 1.250,00 TL, tebligat gideri 345,00 TL
Tapu kaydının iptali ile davacı adına tesciline karar verilmesi talep olunur.
Boşanmalarına, müşterek çocuğun velayetinin anneye verilmesine,
Nafaka olarak aylık 3.000,00 TL ödenmesine ve bu miktarın her yıl artırılmasına,
Çalışma saatleri haftalık kırk beş saati aşmış, ücret bordroları imzalatılmamıştır.
Işık Ağaoğlu'nun ifadesinde olay günü iş yerinde bulunduğu belirtilmiştir.
Saygılarımızla arz ederiz. 14.12.2026
İlgili makama: e-posta adresimiz hukuk@ornekburo.com.tr olarak değişmiştir.
Söz konusu taşınmazın değeri 1.750.000,00 TL olarak belirlenmiştir.
Müşteki, şüphelinin kendisine ait cep telefonunu çaldığını beyan etmiştir.
Dava dilekçesi ve tensip zaptı davalı tarafa usulüne uygun şekilde tebliğ edilmiştir.
Kararın bir örneğinin taraflara gönderilmesine oy birliğiyle karar verildi.""".splitlines()


def page(number):
    r = random.Random(7000 + number)
    dpi = 200
    width, height = int(8.27 * dpi), int(11.69 * dpi)
    img = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(img)
    font = ImageFont.truetype(r.choice(FONTS), round(r.uniform(10.5, 12.5) * dpi / 72))
    lines, y = [], int(0.8 * dpi)
    while y < height - int(1.2 * dpi):
        text = r.choice(SENTENCES)
        while font.getlength(text) > width - 1.6 * dpi:
            text = text.rsplit(" ", 1)[0]
        draw.text((int(0.8 * dpi), y), text, font=font, fill=r.randint(0, 40))
        lines.append(text)
        y += int(font.size * r.uniform(1.6, 2.0))
    rng = np.random.default_rng(number)
    # A slight horizontal smear, as a copier's moving lamp leaves it.
    img = img.filter(ImageFilter.Kernel((3, 3), [0, 0, 0, 1, 2, 1, 0, 0, 0], 4))
    a = np.asarray(img).astype(np.float32)
    # Strokes with gaps: small white holes punched through the ink.
    holes = rng.random(a.shape) < 0.015
    a[holes & (a < 128)] = 230
    # A shadowed copy: darker towards one edge and the corners.
    yy, xx = np.mgrid[0:a.shape[0], 0:a.shape[1]].astype(np.float32)
    shade = 1.0 - 0.22 * (xx / a.shape[1]) - 0.12 * (((yy / a.shape[0]) - 0.5) ** 2) * 4
    a = np.clip(a * shade, 0, 255).astype(np.uint8)
    return Image.fromarray(a).convert("RGB"), lines


def main():
    out, pages = Path(sys.argv[1]), int(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for p in range(pages):
        image, lines = page(p)
        image.save(out / f"tr_page_{p}.png")
        (out / f"tr_page_{p}.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
