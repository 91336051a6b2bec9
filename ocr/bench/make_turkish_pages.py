"""Writes the OCR bench's pages: A4 pages laid out as a word processor lays them (a left margin, justified lines,
short last lines of paragraphs, headings in capitals, key and value lines of a petition's head), full of what a
lawyer searches for (case and decision numbers, dates, identity, tax and IBAN numbers, phone numbers, amounts,
article references, names with suffixes after an apostrophe), set in font families the recognition model's
training never uses, clean and damaged as office paper is (a fax, a 150-dpi scan, a copy of a copy, a phone photo
in perspective with a shadow), and an English set in the same families. Deterministic from the page numbers.

    /usr/bin/python3 ocr/bench/make_turkish_pages.py OUT_DIR TURKISH_PAGES_PER_SET ENGLISH_PAGES

Writes OUT_DIR/pages.json (the sets, in order, and their pages) and per page NAME.png, NAME.json (the truth:
each line's text and its box in the flat page's pixels, and the homography from the flat page to the image, so a
reader's line can be matched to the truth by position) and NAME.txt (the lines as text).
"""
import json
import multiprocessing
import os
import random
import sys
from pathlib import Path

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

# The families the bench holds out: the recognition model's training never sees them.
FAMILIES = [
    ("FreeSerif", "/usr/share/fonts/truetype/freefont/", "FreeSerif.ttf", "FreeSerifBold.ttf", "FreeSerifItalic.ttf"),
    ("Linux Biolinum", "/usr/share/fonts/opentype/linux-libertine/", "LinBiolinum_R.otf", "LinBiolinum_RB.otf",
     "LinBiolinum_RI.otf"),
    ("Latin Modern Roman", "/usr/share/texmf/fonts/opentype/public/lm/", "lmroman10-regular.otf",
     "lmroman10-bold.otf", "lmroman10-italic.otf"),
    ("CMU Serif", "/usr/share/fonts/truetype/cmu/", "cmunrm.ttf", "cmunbx.ttf", "cmunti.ttf"),
    ("Cantarell", "/usr/share/fonts/opentype/cantarell/", "Cantarell-Regular.otf", "Cantarell-Bold.otf",
     "Cantarell-Regular.otf"),
]

# name, title, language, damage
SETS = [
    ("clean", "Turkish, clean", "tur", "clean"),
    ("fax", "Turkish, fax", "tur", "fax"),
    ("scan150", "Turkish, 150-dpi scan", "tur", "scan150"),
    ("copy2", "Turkish, copy of a copy", "tur", "copy2"),
    ("phone", "Turkish, phone photo", "tur", "phone"),
    ("english", "English", "eng", "clean"),
]

A4_INCHES = (8.2677, 11.6929)

# ---------------------------------------------------------------------------------------------------------------
# Turkish text


def tr_upper(text):
    return text.replace("i", "İ").replace("ı", "I").upper()


def tr_lower(text):
    return text.replace("İ", "i").replace("I", "ı").lower()


def last_vowel(word):
    for c in reversed(tr_lower(word)):
        if c in "aıoueiöü":
            return c
    return "e"


def ends_in_vowel(word):
    return tr_lower(word)[-1] in "aıoueiöü"


def genitive(word):
    v = last_vowel(word)
    ending = {"a": "ın", "ı": "ın", "o": "un", "u": "un", "e": "in", "i": "in", "ö": "ün", "ü": "ün"}[v]
    return word + "'" + ("n" if ends_in_vowel(word) else "") + ending


def dative(word):
    ending = "a" if last_vowel(word) in "aıou" else "e"
    return word + "'" + ("y" if ends_in_vowel(word) else "") + ending


def locative(word):
    hard = tr_lower(word)[-1] in "fstkçşhp"
    return word + "'" + ("t" if hard else "d") + ("a" if last_vowel(word) in "aıou" else "e")


GIVEN = ["İsmail", "İbrahim", "Işık", "Ilgaz", "Ayşe", "Özgür", "Gülşen", "Şükrü", "Çağrı", "Ümit", "Ömer", "Mehmet",
         "Zeynep", "Hüseyin", "Fatma", "Emine", "İlknur", "Irmak", "Oğuz", "Ceren", "Uğur", "İpek", "Doğan", "Buğra",
         "Tülay", "Nurşen", "Ahmet", "Gökhan", "Şeyma", "Çiğdem", "Yiğit", "Ilgın", "İlker", "Sıla", "Kübra"]
SURNAMES = ["IŞIKGÖZ", "YILMAZ", "ÖZTÜRK", "ŞAHİN", "ÇELİK", "AĞAOĞLU", "İNCE", "ILGAZ", "KILIÇ", "IŞIK", "DOĞRU",
            "GÜNEŞ", "ÇAĞLAYAN", "ERDİNÇ", "İPEKÇİ", "URAL", "KARAGÖZ", "İLHAN", "ÖZDEMİR", "ARSLAN", "KOÇ", "AYDIN",
            "ŞİMŞEK", "ÜNAL", "IRMAK", "BÜYÜKŞAHİN", "ÇİFTÇİ", "İYİGÜN"]
CITIES = ["Ankara", "İstanbul", "İzmir", "Bursa", "Kadıköy", "Üsküdar", "Çankaya", "Eskişehir", "Iğdır", "Isparta",
          "Kırıkkale", "Muğla", "Şişli", "Beşiktaş", "Ümraniye", "Gaziantep", "Diyarbakır", "Çorum", "Ağrı"]
COURTS = ["Asliye Hukuk Mahkemesi", "İş Mahkemesi", "Aile Mahkemesi", "Asliye Ticaret Mahkemesi",
          "Sulh Hukuk Mahkemesi", "İcra Hukuk Mahkemesi", "Ağır Ceza Mahkemesi", "Asliye Ceza Mahkemesi",
          "Tüketici Mahkemesi", "İdare Mahkemesi", "Vergi Mahkemesi"]
CHAMBERS = ["Yargıtay 9. Hukuk Dairesi", "Yargıtay 3. Hukuk Dairesi", "Yargıtay 12. Ceza Dairesi",
            "Yargıtay Hukuk Genel Kurulu", "Danıştay 4. Daire", "Bölge Adliye Mahkemesi 21. Hukuk Dairesi",
            "Yargıtay 2. Hukuk Dairesi", "Yargıtay 11. Hukuk Dairesi"]
APOSTROPHE_WORDS = ["Yargıtay'ın", "Yargıtay'a", "TMK'nın", "TBK'nın", "HMK'nın", "İİK'nın", "TCK'nın", "CMK'nın",
                    "Danıştay'ın", "Anayasa'nın", "Anayasa Mahkemesi'nin", "SGK'ya", "Kurum'un", "AİHM'nin"]
ROMAN = ["I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"]
MONTHS_TR = ["Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül", "Ekim", "Kasım",
             "Aralık"]
TIMES = ["09:30'da", "10:30'da", "11:00'de", "13:45'te", "14:00'te", "15:15'te", "16:30'da", "09:00'da", "10:00'da"]


def thousands(value, separator):
    digits = str(value)
    groups = []
    while len(digits) > 3:
        groups.insert(0, digits[-3:])
        digits = digits[:-3]
    groups.insert(0, digits)
    return separator.join(groups)


class TurkishText:
    def __init__(self, r):
        self.r = r

    def year(self):
        return self.r.randint(2008, 2026)

    def case(self):
        r = self.r
        y, n, n2 = self.year(), r.randint(1, 2999), r.randint(1, 1999)
        y2 = min(y + r.randint(0, 2), 2026)
        return r.choice([f"{y}/{n} E.", f"{y}/{n} Esas", f"E. {y}/{n} K. {y2}/{n2}", f"{y}/{n} Esas, {y2}/{n2} Karar",
                         f"{y}/{n} E., {y2}/{n2} K.", f"Esas No: {y}/{n}", f"{y}/{n} D. İş", f"{y}/{n} Talimat",
                         f"{y}/{n} Soruşturma", f"E: {y}/{n}, K: {y2}/{n2}"])

    def date(self):
        r = self.r
        d, m, y = r.randint(1, 28), r.randint(1, 12), self.year()
        return r.choice([f"{d:02d}.{m:02d}.{y}", f"{d:02d}.{m:02d}.{y}", f"{d} {MONTHS_TR[m - 1]} {y}",
                         f"{d:02d}/{m:02d}/{y}"])

    def tckn(self):
        d = [self.r.randint(1, 9)] + [self.r.randint(0, 9) for _ in range(8)]
        d.append(((d[0] + d[2] + d[4] + d[6] + d[8]) * 7 - (d[1] + d[3] + d[5] + d[7])) % 10)
        d.append(sum(d) % 10)
        return "".join(map(str, d))

    def vkn(self):
        return "".join(str(self.r.randint(0, 9)) for _ in range(10))

    def iban(self):
        bban = f"{self.r.randint(10, 99999):05d}0" + "".join(str(self.r.randint(0, 9)) for _ in range(16))
        check = 98 - int(bban + "292700") % 97  # T=29, R=27
        iban = f"TR{check:02d}{bban}"
        if self.r.random() < 0.7:
            return " ".join(iban[i:i + 4] for i in range(0, len(iban), 4))
        return iban

    def phone(self):
        r = self.r
        a, b, c, d = r.choice(["212", "216", "312", "232", "532", "555", "505", "544"]), r.randint(200, 999), \
            r.randint(10, 99), r.randint(10, 99)
        return r.choice([f"0 ({a}) {b} {c} {d}", f"0{a} {b} {c} {d}", f"({a}) {b} {c} {d}", f"+90 {a} {b} {c} {d}",
                         f"0{a} {b} {c}{d}"])

    def amount(self):
        r = self.r
        whole = r.choice([r.randint(100, 999), r.randint(1000, 99999), r.randint(100000, 9999999)])
        cents = r.choice([0, 0, r.randint(1, 99)])
        number = f"{thousands(whole, '.')},{cents:02d}"
        return r.choice([f"{number} TL", f"{number} TL", f"{number} TL", f"{number}-TL", f"{number} Euro",
                         f"{number} USD"])

    def amount_with(self, suffix):
        whole = self.r.choice([self.r.randint(100, 99999), self.r.randint(100000, 9999999)])
        return f"{thousands(whole, '.')},{self.r.randint(0, 99):02d} TL'{suffix}"

    def article(self):
        r = self.r
        n = r.randint(1, 450)
        roman = r.choice(ROMAN)
        letter = r.choice("abcdefgh")
        return r.choice([f"{r.randint(1, 60)}/{roman}-{letter}", f"md. {n}", f"HMK m. {n}", f"TMK m. {n}/{roman}",
                         f"TBK'nın {n}. maddesi", f"6100 sayılı HMK'nın {n}/1. maddesi", f"İİK m. {n}/{letter}",
                         f"TCK {n}/1-{letter}", f"CMK'nın {n}/5. maddesi",
                         f"4857 sayılı İş Kanunu'nun {r.randint(1, 120)}. maddesi", f"m. 25/{roman}-{letter}",
                         f"Anayasa'nın {r.randint(1, 177)}. maddesi", f"{roman}. fıkrası", f"TMK'nın {n}. maddesi"])

    def person(self):
        given = self.r.choice(GIVEN)
        if self.r.random() < 0.25:
            given += " " + self.r.choice(GIVEN)
        surname = self.r.choice(SURNAMES)
        return f"{given} {surname}" if self.r.random() < 0.6 else f"{given} {surname[0]}{tr_lower(surname[1:])}"

    def court(self):
        return f"{self.r.choice(CITIES)} {self.r.randint(1, 24)}. {self.r.choice(COURTS)}"

    def pct(self):
        return f"%{self.r.randint(1, 99)}"

    def fill(self, template):
        r = self.r
        person = self.person()
        city = r.choice(CITIES)
        values = {"case": self.case(), "case2": self.case(), "date": self.date(), "date2": self.date(),
                  "tckn": self.tckn(), "vkn": self.vkn(), "iban": self.iban(), "phone": self.phone(),
                  "amount": self.amount(), "amount2": self.amount(),
                  "amount_dir": self.amount_with("dir"), "amount_den": self.amount_with("den"),
                  "amount_ye": self.amount_with("ye"), "amount_nin": self.amount_with("nin"),
                  "art": self.article(), "art2": self.article(),
                  "name": person, "name_gen": genitive(person), "name_dat": dative(person),
                  "name2": self.person(), "court": self.court(), "court_gen": genitive(self.court()),
                  "chamber": r.choice(CHAMBERS), "chamber_gen": genitive(r.choice(CHAMBERS)),
                  "time": r.choice(TIMES), "pct": self.pct(), "city": city, "city_loc": locative(city),
                  "city_dat": dative(city), "apos": r.choice(APOSTROPHE_WORDS), "year": self.year(),
                  "n": r.randint(2, 40), "roman": r.choice(ROMAN)}
        return template.format(**values)


TR_SENTENCES = [
    "Müvekkil {name}, davalı şirkette {date} tarihinden itibaren kesintisiz olarak çalışmıştır.",
    "Dava değeri {amount} olup peşin harç {amount2} olarak yatırılmıştır.",
    "{court_gen} {case} sayılı dosyası ile davanın kabulüne karar verilmiştir.",
    "{chamber_gen} {case} sayılı ilamı ile hüküm onanmıştır.",
    "Yargıtay'ın yerleşik içtihatlarına göre {art} uyarınca işverenin ispat yükü bulunmaktadır.",
    "Davacı {name} (T.C. Kimlik No: {tckn}) vekili tarafından {date} tarihli dilekçe ile dava açılmıştır.",
    "Davalı şirketin vergi kimlik numarası {vkn} olup {city} Vergi Dairesi'ne kayıtlıdır.",
    "Alacağın {iban} numaralı hesaba yatırılması talep olunur.",
    "Müvekkile {phone} numaralı telefondan ulaşılabilir.",
    "Duruşma {date} günü saat {time} yapılacaktır.",
    "{apos} {art} hükmü açık olup yorum gerektirmemektedir.",
    "Bilirkişi raporunda davacının alacağının {amount} olduğu tespit edilmiştir.",
    "Dosyanın incelenmesinde davacının hizmet süresinin {n} yıl olduğu anlaşılmıştır.",
    "Taraflar arasındaki kira sözleşmesinin {date} tarihinde sona erdiği sabittir.",
    "Kıdem tazminatının {pct} oranında indirilmesine ilişkin talep yerinde görülmemiştir.",
    "Sanığın eylemine uyan {art} gereğince cezalandırılmasına karar verilmiştir.",
    "İtirazın iptali ile {amount} asıl alacağa {date} tarihinden itibaren faiz yürütülmesine,",
    "{city_loc} bulunan taşınmazın değeri {amount} olarak belirlenmiştir.",
    "Davalı tarafından {date} tarihinde verilen cevap dilekçesinde zamanaşımı def'i ileri sürülmüştür.",
    "{name_gen} tanık sıfatıyla verdiği beyanda olay günü iş yerinde bulunduğu belirtilmiştir.",
    "Tebligatın {date} tarihinde muhataba yapıldığı, itiraz süresinin geçtiği anlaşılmaktadır.",
    "Yargılama giderleri ve vekalet ücretinin davalıya yükletilmesine karar verildi.",
    "Gerekçeli kararın tebliğinden itibaren iki hafta içinde istinaf yolu açıktır.",
    "İş sözleşmesi haklı bir neden olmaksızın işveren tarafından feshedilmiştir.",
    "Müvekkil ile davalı arasında {date} tarihli bir satış sözleşmesi imzalanmıştır.",
    "Kararın bir örneğinin taraflara gönderilmesine oy birliğiyle karar verildi.",
    "Söz konusu taşınmaz {city} ili, {n} ada, {year} parsel sayılı yerde kayıtlıdır.",
    "{court_gen} {case} sayılı kararı {chamber} tarafından bozulmuştur.",
    "Harç ve masraflar: peşin harç {amount}, tebligat gideri {amount2} olarak hesaplanmıştır.",
    "Nafaka olarak aylık {amount} ödenmesine ve bu miktarın her yıl ÜFE oranında artırılmasına,",
    "Dosya kapsamındaki deliller {art} çerçevesinde değerlendirilmiştir.",
    "Davacının {date} tarihli ıslah dilekçesi ile talebini {amount} olarak artırdığı görülmüştür.",
    "İcra takibine konu {amount} alacağın {pct} icra inkar tazminatı ile birlikte tahsiline,",
    "Mahkemenin {case} sayılı dosyasında alınan bilirkişi raporu hükme esas alınmıştır.",
    "Aile konutu şerhinin {art} gereğince tapu kaydına işlenmesi talep edilmiştir.",
    "{name_dat} ait {iban} numaralı hesaba {amount} ödendiği dekont ile sabittir.",
    "Müşteki {name}, şüphelinin kendisine ait cep telefonunu {date} günü çaldığını beyan etmiştir.",
    "Dilekçemizin ekinde sunulan belgeler ({art}) birlikte değerlendirilmelidir.",
    "Davalı vekilinin istinaf başvurusunun esastan reddine karar verilmiştir.",
    "{city_dat} yapılan tebligat bila tebliğ iade edilmiştir.",
    "Islah harcı {amount} olup {date} tarihinde yatırılmıştır.",
    "Bu nedenle Yargıtay'ın {case} sayılı kararında belirtildiği üzere faiz başlangıcı temerrüt tarihidir.",
    "Tapu kaydının iptali ile davacı adına tesciline karar verilmesi talep olunur.",
    "Şüpheli hakkında kovuşturmaya yer olmadığına dair karar verilmiştir.",
    "Davacının aylık net ücretinin {amount} olduğu bordrolardan anlaşılmıştır.",
    "İhtarname {date} tarihinde {city} {n}. Noterliği aracılığıyla keşide edilmiştir.",
    "Ödeme emrine itiraz süresi yedi gündür; itiraz edilmezse takip kesinleşir.",
    "Taraflar {date} günü saat {time} hazır bulunmak üzere duruşmaya davet edilmiştir.",
    "Vekalet ücreti olarak {amount} davalıdan alınarak davacıya verilmesine,",
    "Davanın niteliği gereği {art} hükmünün uygulanması gerekir.",
    "Bilirkişinin hesapladığı fark alacağı {amount_dir}.",
    "Davacı, talebinin {amount_den} fazla kısmından feragat ettiğini bildirmiştir.",
    "Davalı, borcun {amount_ye} indirilmesini talep etmiştir.",
    "Harca esas değer olan {amount_nin} yüzde biri oranında ceza takdir edilmiştir.",
]

TR_HEADINGS = ["AÇIKLAMALAR", "HUKUKİ SEBEPLER", "HUKUKİ DELİLLER", "SONUÇ VE İSTEM", "GEREKÇE", "HÜKÜM",
               "DURUŞMA TUTANAĞI", "AİLE KONUTU KAVRAMI", "BİLİRKİŞİ RAPORU", "İTİRAZLARIMIZ", "İSTİNAF SEBEPLERİ",
               "OLAYLAR", "DEĞERLENDİRME", "İHTİYATİ TEDBİR TALEBİMİZ", "DELİLLERİN TARTIŞILMASI", "İSTEM SONUCU",
               "YARGITAY İLAMI", "TALEP", "ÖN İNCELEME TUTANAĞI"]
TR_EVIDENCE = ["Nüfus kaydı", "Tapu kaydı", "Tanık beyanları", "Bilirkişi incelemesi", "Banka dekontları",
               "SGK hizmet dökümü", "İhtarname", "Kira sözleşmesi", "Keşif", "Yemin", "Ücret bordroları",
               "Noter onaylı vekaletname", "İcra dosyası", "Ticaret sicil kayıtları", "E-posta yazışmaları"]
TR_VERDICTS = ["Davanın KABULÜNE,", "Fazlaya ilişkin talebin REDDİNE,", "Davacının istinaf başvurusunun REDDİNE,",
               "Alınması gereken {amount} harçtan peşin alınan harcın mahsubuna,",
               "Davacı tarafından yapılan {amount} yargılama giderinin davalıdan alınmasına,",
               "{art} uyarınca {amount} vekalet ücretinin davalıya yükletilmesine,",
               "Kararın kesinleşmesine kadar ihtiyati tedbirin devamına,",
               "Hükmün açıklanmasının geri bırakılmasına ({art}),",
               "{date} tarihinden itibaren yasal faiz işletilmesine,"]


def tr_head_block(t):
    """The head of a petition or decision: key and value lines after a centred court name."""
    r = t.r
    court = t.court()
    lines = [("centre", "T.C."), ("centre", tr_upper(court))]
    y, n, n2 = t.year(), r.randint(1, 2999), r.randint(1, 1999)
    y2 = min(y + r.randint(0, 2), 2026)
    pairs = [("ESAS NO", f"{y}/{n}"), ("KARAR NO", f"{y2}/{n2}")]
    if r.random() < 0.5:
        pairs = [("DOSYA NO", r.choice([f"{y}/{n} Esas", f"{y}/{n} E."]))]
    pairs += [("DAVACI", f"{t.person()} (T.C. Kimlik No: {t.tckn()})"),
              ("VEKİLİ", f"Av. {t.person()}, {r.choice(['Bağdat Cad.', 'Atatürk Bulvarı', 'İnönü Sok.'])} "
                         f"No: {r.randint(1, 180)}/{r.randint(1, 30)} {r.choice(CITIES)}/{tr_upper(r.choice(CITIES))}"),
              ("DAVALI", f"{r.choice(['Doğan', 'Işıklar', 'Ağaoğlu', 'Öztürk'])} İnşaat Ticaret Limited Şirketi "
                         f"(Vergi No: {t.vkn()})"),
              ("KONU", t.fill(r.choice(["{amount} alacağın tahsili istemidir.", "İşçilik alacaklarının tahsili.",
                                        "Tapu iptali ve tescil talebimizdir.", "{date} tarihli kararın kaldırılması:",
                                        "Kira bedelinin tespiti ({art})"]))),
              ("TEBLİĞ TARİHİ", t.date())]
    if r.random() < 0.5:
        pairs.append(("TELEFON", t.phone()))
    return lines, pairs


class EnglishText:
    def __init__(self, r):
        self.r = r

    def fill(self, template):
        r = self.r
        year = r.randint(2008, 2026)
        months = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
                  "November", "December"]
        d, m = r.randint(1, 28), r.randint(1, 12)
        whole = r.choice([r.randint(100, 999), r.randint(1000, 99999), r.randint(100000, 9999999)])
        values = {
            "case": r.choice([f"{year}-CV-{r.randint(1, 9999):05d}",
                              f"No. {r.randint(1, 99)}-{r.randint(100, 9999)}", f"Case {year}/{r.randint(1, 999)}",
                              f"{r.randint(1, 20)}:{year % 100}-cv-{r.randint(100, 999)}"]),
            "date": r.choice([f"{months[m - 1]} {d}, {year}", f"{m:02d}/{d:02d}/{year}", f"{year}-{m:02d}-{d:02d}",
                              f"{d} {months[m - 1]} {year}"]),
            "amount": r.choice([f"${thousands(whole, ',')}.{r.randint(0, 99):02d}", f"USD {thousands(whole, ',')}",
                                f"EUR {thousands(whole, ',')}.00", f"${thousands(whole, ',')}"]),
            "section": r.choice([f"Section {r.randint(1, 40)}({r.choice('abcdef')})", f"Art. {r.randint(1, 90)}",
                                 f"Section {r.randint(1, 40)}({r.choice('abcd')})"
                                 f"({r.choice(['i', 'ii', 'iii', 'iv'])})",
                                 f"Rule {r.randint(1, 80)}(b)(6)", f"clause {r.randint(1, 30)}.{r.randint(1, 9)}"]),
            "name": f"{r.choice(['John', 'Mary', 'Robert', 'Linda', 'James', 'Susan', 'Michael', 'Karen', 'David'])} "
                    f"{r.choice(['Smith', 'JOHNSON', 'Williams', 'BROWN', 'Miller', 'Davis', 'WILSON', 'Moore'])}",
            "company": r.choice(["Acme Holdings Ltd.", "Northwind Traders Inc.", "Blue River LLC", "Harbor & Sons"]),
            "phone": r.choice([f"({r.randint(201, 989)}) 555-{r.randint(0, 9999):04d}",
                               f"+1 {r.randint(201, 989)} 555 {r.randint(0, 9999):04d}",
                               f"+44 20 7946 {r.randint(0, 9999):04d}"]),
            "pct": f"{r.randint(1, 99)}%",
            "n": r.randint(2, 60),
            "time": r.choice(["9:30 a.m.", "10:00 a.m.", "2:15 p.m.", "4:30 p.m."]),
            "ref": f"{r.choice(['INV', 'PO', 'REF'])}-{year}-{r.randint(1, 99999):05d}",
        }
        return template.format(**values)


EN_SENTENCES = [
    "The Plaintiff, {name}, filed the complaint on {date} seeking damages of {amount}.",
    "Under {section} of the Agreement, the Buyer shall pay the balance within {n} days.",
    "The court's order in {case} was entered on {date} and served the following day.",
    "Defendant's motion to dismiss is denied for the reasons stated in {case}.",
    "Payment of {amount} was received by wire transfer under reference {ref}.",
    "The hearing is scheduled for {date} at {time} in Courtroom {n}.",
    "Interest shall accrue at {pct} per annum from the date of the breach.",
    "Counsel for {company} may be reached at {phone} during business hours.",
    "The parties agree that {section} shall survive the termination of this contract,",
    "Notice under {section} must be given in writing no later than {date}.",
    "The witness testified that she had not signed the invoice dated {date}.",
    "It is therefore ordered that the Defendant pay {amount} plus costs.",
    "The arbitrator's award of {amount} was confirmed by the court in {case}.",
    "The tenant's deposit of {amount} shall be returned within {n} days (see {section}).",
    "No amendment to this Agreement shall be valid unless signed by both parties.",
    "Exhibit {n} shows that the shipment left the warehouse on {date}:",
    "All amounts are stated in U.S. dollars and exclude applicable taxes.",
    "The Seller warrants that the goods conform to the specifications in Schedule {n}.",
    "{name} was appointed as the receiver of {company} on {date}.",
    "The claim for {amount} in unpaid wages is barred by the statute of limitations,",
]
EN_HEADINGS = ["BACKGROUND", "FACTUAL ALLEGATIONS", "ARGUMENT", "CONCLUSION", "PRAYER FOR RELIEF", "DEFINITIONS",
               "TERMS OF PAYMENT", "GOVERNING LAW", "STATEMENT OF FACTS", "ORDER", "NOTICE OF HEARING"]


# ---------------------------------------------------------------------------------------------------------------
# Layout: a word processor's page


class Fonts:
    def __init__(self, family, size_px):
        _, folder, regular, bold, italic = family
        self.regular = ImageFont.truetype(folder + regular, size_px)
        self.italic = ImageFont.truetype(folder + italic, size_px)
        self.heading = ImageFont.truetype(folder + bold, round(size_px * 1.12))


class PageWriter:
    """Draws lines onto one page and keeps each line's text and ink box."""

    def __init__(self, r, dpi, family, point_size, spacing):
        self.r = r
        self.dpi = dpi
        self.width, self.height = round(A4_INCHES[0] * dpi), round(A4_INCHES[1] * dpi)
        self.image = Image.new("L", (self.width, self.height), 255)
        self.draw = ImageDraw.Draw(self.image)
        self.fonts = Fonts(family, round(point_size * dpi / 72))
        cm = dpi / 2.54
        self.left = round(r.uniform(2.0, 3.0) * cm)
        right = round(r.uniform(1.8, 2.6) * cm)
        self.top, self.bottom = round(r.uniform(2.0, 3.0) * cm), self.height - round(r.uniform(2.0, 2.8) * cm)
        # Lines of 60 to 95 characters: a font that sets narrower than that gets a wider right margin.
        sample = "Davanın kabulü ile alacağın yasal faiziyle tahsiline karar verilmiştir, 2024/145 E. TL'dir."
        per_char = self.fonts.regular.getlength(sample) / len(sample)
        target = r.uniform(78, 96) * per_char
        self.text_width = round(min(self.width - self.left - right, target))
        self.line_step = round(self.fonts.regular.size * spacing)
        self.y = self.top
        self.lines = []
        self.ink = r.randint(0, 35)

    def room(self, lines=1):
        return self.y + lines * self.line_step <= self.bottom

    def _put(self, pieces, font):
        """Draws (x, text) pieces on the current line; the truth is their texts joined by single spaces."""
        box = None
        for x, text in pieces:
            self.draw.text((x, self.y), text, font=font, fill=self.ink)
            b = self.draw.textbbox((x, self.y), text, font=font)
            box = b if box is None else (min(box[0], b[0]), min(box[1], b[1]), max(box[2], b[2]), max(box[3], b[3]))
        self.lines.append({"text": " ".join(t for _, t in pieces),
                           "box": [box[0], box[1], box[2] - box[0], box[3] - box[1]]})
        self.y += self.line_step

    def wrap(self, words, font, width):
        lines, current = [], []
        for word in words:
            if current and font.getlength(" ".join(current + [word])) > width:
                lines.append(current)
                current = []
            current.append(word)
        if current:
            lines.append(current)
        return lines

    def paragraph(self, text, font=None, indent=None, justify=True):
        font = font or self.fonts.regular
        indent = self.r.choice([0, 0, round(1.25 * self.dpi / 2.54)]) if indent is None else indent
        words = text.split()
        first = self.wrap(words, font, self.text_width - indent)[0]
        rest = self.wrap(words[len(first):], font, self.text_width) if len(first) < len(words) else []
        for i, line in enumerate([first] + rest):
            if not self.room():
                return False
            x0 = self.left + (indent if i == 0 else 0)
            last = i == len(rest)
            self._justified(line, font, x0, self.left + self.text_width, justify and not last)
        self.y += round(self.line_step * self.r.uniform(0.2, 0.6))
        return True

    def _justified(self, words, font, x0, x1, justify):
        space = font.getlength(" ")
        widths = [font.getlength(w) for w in words]
        gap = space
        if justify and len(words) > 1:
            stretched = (x1 - x0 - sum(widths)) / (len(words) - 1)
            if stretched < 3 * space:
                gap = stretched
        pieces, x = [], x0
        for word, w in zip(words, widths):
            pieces.append((round(x), word))
            x += w + gap
        self._put(pieces, font)

    def heading(self, text, letter_spaced=False, centred=False):
        if not self.room(2):
            return False
        font = self.fonts.heading
        self.y += round(self.line_step * 0.4)
        if letter_spaced:
            # Letter-spaced as a word processor's expanded spacing: every glyph drawn on its own with extra room,
            # the gap between words wider still; the truth keeps one space between words.
            extra = font.size * 0.18
            words = text.split()
            total = sum(font.getlength(c) + extra for w in words for c in w) + (len(words) - 1) * font.size * 0.6
            x = self.left + ((self.text_width - total) / 2 if centred else 0)
            box = None
            for wi, word in enumerate(words):
                for c in word:
                    self.draw.text((round(x), self.y), c, font=font, fill=self.ink)
                    b = self.draw.textbbox((round(x), self.y), c, font=font)
                    box = b if box is None else (min(box[0], b[0]), min(box[1], b[1]), max(box[2], b[2]),
                                                 max(box[3], b[3]))
                    x += font.getlength(c) + extra
                x += font.size * 0.6
            self.lines.append({"text": text, "box": [box[0], box[1], box[2] - box[0], box[3] - box[1]]})
            self.y += self.line_step
        else:
            x = self.left + ((self.text_width - font.getlength(text)) / 2 if centred else 0)
            self._put([(round(x), text)], font)
        self.y += round(self.line_step * 0.3)
        return True

    def key_values(self, pairs):
        """Labels at the margin, ': value' at a tab stop, values wrapped under themselves."""
        font = self.fonts.regular
        tab = self.left + max(font.getlength(k) for k, _ in pairs) + font.size
        for key, value in pairs:
            chunks = self.wrap(value.split(), font, self.left + self.text_width - tab - font.getlength(": "))
            for i, chunk in enumerate(chunks):
                if not self.room():
                    return False
                if i == 0:
                    self._put([(self.left, key), (round(tab), ": " + " ".join(chunk))], font)
                else:
                    self._put([(round(tab + font.getlength(": ")), " ".join(chunk))], font)
        self.y += round(self.line_step * 0.5)
        return True

    def items(self, texts, style):
        """A numbered list: '1-', '2)' or 'a)' before each item, continuation lines under the item's text."""
        font = self.fonts.regular
        for i, text in enumerate(texts):
            mark = {"dash": f"{i + 1}-", "paren": f"{i + 1})", "letter": f"{'abcdefgh'[i]})"}[style]
            hang = self.left + round(0.75 * self.dpi / 2.54)
            chunks = self.wrap(text.split(), font, self.left + self.text_width - hang)
            for j, chunk in enumerate(chunks):
                if not self.room():
                    return False
                pieces = [(self.left, mark)] if j == 0 else []
                self._put(pieces + [(hang, " ".join(chunk))], font)
        self.y += round(self.line_step * 0.5)
        return True


def fill_page(page, r, t, sentences, blocks):
    """Blocks until the page is full: each of `blocks` (its share of the draws, a function that draws it) by its
    share, otherwise a paragraph of two to five sentences, one in ten in italics."""
    while True:
        kind, ok = r.random(), None
        for share, block in blocks:
            if kind < share:
                ok = block()
                break
            kind -= share
        if ok is None:
            font = page.fonts.italic if r.random() < 0.1 else None
            ok = page.paragraph(" ".join(t.fill(r.choice(sentences)) for _ in range(r.randint(2, 5))), font)
        if not ok:
            return page


def turkish_page(seed, dpi, family):
    r = random.Random(seed)
    t = TurkishText(r)
    page = PageWriter(r, dpi, family, r.uniform(10.5, 12.5), r.uniform(1.3, 1.6))
    if r.random() < 0.6:
        centred, pairs = tr_head_block(t)
        for _, text in centred:
            page.heading(text, centred=True)
        page.key_values(pairs)
    return fill_page(page, r, t, TR_SENTENCES, [
        (0.15, lambda: page.heading(r.choice(TR_HEADINGS) + r.choice(["", "", " :", ":"]),
                                    letter_spaced=r.random() < 0.3, centred=r.random() < 0.3)),
        (0.06, lambda: page.items([f"{r.choice(TR_EVIDENCE)} ({r.choice(['Ek', 'EK'])}-{i + 1})"
                                   for i in range(r.randint(2, 5))], r.choice(["dash", "paren"]))),
        (0.06, lambda: page.items([t.fill(r.choice(TR_VERDICTS)) for _ in range(r.randint(2, 4))],
                                  r.choice(["dash", "paren", "letter"]))),
        (0.04, lambda: page.paragraph(r.choice(["Gereği düşünüldü:", "Deliller:", "Ekler:", "Sonuç olarak;",
                                                "Saygılarımızla arz ederiz.", "Açıklanan nedenlerle:"]),
                                      indent=0, justify=False)),
    ])


def english_page(seed, dpi, family):
    r = random.Random(seed)
    t = EnglishText(r)
    page = PageWriter(r, dpi, family, r.uniform(10.5, 12.5), r.uniform(1.3, 1.6))
    if r.random() < 0.5:
        page.heading(r.choice(["UNITED STATES DISTRICT COURT", "IN THE HIGH COURT OF JUSTICE", "SERVICE AGREEMENT"]),
                     centred=True)
        page.key_values([("Case No.", t.fill("{case}")), ("Plaintiff", t.fill("{name}")),
                         ("Defendant", t.fill("{company}")), ("Date", t.fill("{date}"))])
    return fill_page(page, r, t, EN_SENTENCES, [
        (0.2, lambda: page.heading(r.choice(EN_HEADINGS) + r.choice(["", ":"]), letter_spaced=r.random() < 0.2)),
        (0.1, lambda: page.items([t.fill(r.choice(["Invoice {ref} for {amount}", "Letter of {date}", "Exhibit {n}",
                                                   "Witness statement of {name}"])) for _ in range(r.randint(2, 4))],
                                 r.choice(["paren", "letter"]))),
    ])


# ---------------------------------------------------------------------------------------------------------------
# Damage. Each returns the damaged image and the homography from the flat page's pixels to the image's pixels.


def noise(rng, shape, sigma):
    return rng.standard_normal(shape, dtype=np.float32) * np.float32(sigma)


def jpeg(a, quality):
    ok, data = cv2.imencode(".jpg", a, [cv2.IMWRITE_JPEG_QUALITY, quality])
    return cv2.imdecode(data, cv2.IMREAD_UNCHANGED)


def rotation(width, height, degrees, scale=1.0, shift=(0.0, 0.0)):
    m = cv2.getRotationMatrix2D((width / 2, height / 2), degrees, scale)
    m[:, 2] += shift
    return np.vstack([m, [0, 0, 1]])


def warp(a, h, size, border=255):
    return cv2.warpPerspective(a, h, size, flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                               borderValue=border)


def fax(a, rng):
    """A fax: fed slightly askew, in standard mode (about one page in three) half the rows, thresholded to black and
    white, specks and a streak where the scanner's line sensor missed."""
    h = rotation(a.shape[1], a.shape[0], rng.uniform(-0.8, 0.8))
    a = warp(a, h, (a.shape[1], a.shape[0]))
    if rng.random() < 1 / 3:
        half = cv2.resize(a, (a.shape[1], a.shape[0] // 2), interpolation=cv2.INTER_AREA)
        a = cv2.resize(half, (a.shape[1], half.shape[0] * 2), interpolation=cv2.INTER_NEAREST)
    noisy = a.astype(np.float32) + noise(rng, a.shape, 22)
    a = np.where(noisy < rng.uniform(140, 175), 0, 255).astype(np.uint8)
    specks = rng.random(a.shape) < 0.0004
    a[specks] = 0
    for _ in range(rng.integers(1, 4)):
        row = rng.integers(0, a.shape[0])
        start = rng.integers(0, a.shape[1] // 2)
        a[row, start:start + rng.integers(100, a.shape[1] // 2)] = rng.choice([0, 255])
    return a, h


def scan150(a, rng):
    """Rendered at 300 dpi, scanned at 150: slightly askew, soft, grey paper, noise and JPEG blocks."""
    scale = 0.5
    h = rotation(a.shape[1], a.shape[0], rng.uniform(-0.5, 0.5))
    a = warp(a, h, (a.shape[1], a.shape[0]))
    a = cv2.GaussianBlur(a, (0, 0), rng.uniform(0.5, 0.9))
    small = cv2.resize(a, (round(a.shape[1] * scale), round(a.shape[0] * scale)), interpolation=cv2.INTER_AREA)
    h = np.diag([small.shape[1] / a.shape[1], small.shape[0] / a.shape[0], 1.0]) @ h
    paper = rng.uniform(225, 245)
    b = small.astype(np.float32) * (paper / 255.0) + noise(rng, small.shape, 4)
    return jpeg(np.clip(b, 0, 255).astype(np.uint8), int(rng.integers(60, 80))), h


def photocopy(a, rng):
    """One pass through a copier: a slight shift, turn and shrink, toner that fills and drops out, a dark edge
    where the lid did not close, specks and a grey band from the drum."""
    height, width = a.shape
    h = rotation(width, height, rng.uniform(-0.4, 0.4), rng.uniform(0.985, 1.0),
                 (rng.uniform(-15, 15), rng.uniform(-15, 15)))
    a = warp(a, h, (width, height))
    a = cv2.GaussianBlur(a, (0, 0), rng.uniform(0.9, 1.3)).astype(np.float32)
    # Toner: a steep curve around a threshold that wanders across the page, so strokes thicken in one place and
    # break up in another.
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
    threshold = 150 + 25 * np.sin(xx / width * rng.uniform(2, 5) + rng.uniform(0, 6)) * np.cos(yy / height * 3)
    a = 255.0 / (1.0 + np.exp(-(a - threshold) / 18.0))
    a = a * (1 - 0.12 * (np.abs(xx - width * rng.uniform(0.3, 0.7)) < width * 0.04))  # the drum's band
    edge = rng.integers(0, 4)
    band = int(width * rng.uniform(0.01, 0.025))
    if edge == 0:
        a[:, :band] *= 0.25
    elif edge == 1:
        a[:, -band:] *= 0.25
    elif edge == 2:
        a[:band, :] *= 0.25
    else:
        a[-band:, :] *= 0.25
    # Toner dust: specks, a few of them grown into blots by the blur of the next pass.
    a[rng.random(a.shape) < 0.0015] = 20
    holes = (rng.random(a.shape) < 0.02) & (a < 128)
    a[holes] = 200
    return np.clip(a + noise(rng, a.shape, 8), 0, 255).astype(np.uint8), h


def copy_of_copy(a, rng):
    a, h1 = photocopy(a, rng)
    a, h2 = photocopy(a, rng)
    return a, h2 @ h1


def phone(a, rng):
    """A phone photo of the page on a desk: in perspective, lit unevenly, a soft shadow over part of the text,
    slightly out of focus, in colour, JPEG."""
    page_h, page_w = a.shape
    out_w, out_h = 3000, 4000
    # The page fills most of the frame, leaning back (top narrower than bottom) and a little turned.
    fill = rng.uniform(0.80, 0.90)
    cx, cy = out_w / 2 + rng.uniform(-80, 80), out_h / 2 + rng.uniform(-80, 80)
    ph = out_h * fill
    pw = ph * page_w / page_h
    lean = rng.uniform(0.04, 0.10) * pw
    corners = np.float32([[cx - pw / 2 + lean, cy - ph / 2], [cx + pw / 2 - lean, cy - ph / 2],
                          [cx + pw / 2, cy + ph / 2], [cx - pw / 2, cy + ph / 2]])
    turn = rotation(out_w, out_h, rng.uniform(-4, 4))[:2]
    corners = (np.hstack([corners, np.ones((4, 1), np.float32)]) @ turn.T).astype(np.float32)
    corners += rng.uniform(-25, 25, corners.shape).astype(np.float32)
    h = cv2.getPerspectiveTransform(np.float32([[0, 0], [page_w, 0], [page_w, page_h], [0, page_h]]), corners)
    desk = np.array([rng.uniform(90, 140), rng.uniform(110, 150), rng.uniform(130, 170)], np.float32)
    photo = np.empty((out_h, out_w, 3), np.float32)
    photo[:] = desk
    photo += noise(rng, photo.shape, 6)
    warped = warp(a, h, (out_w, out_h), border=0).astype(np.float32)
    mask = warp(np.full_like(a, 255), h, (out_w, out_h), border=0).astype(np.float32) / 255.0
    paper = np.array([235, 240, 245], np.float32) * rng.uniform(0.85, 1.0)
    page = warped[..., None] / 255.0 * paper
    photo = photo * (1 - mask[..., None]) + page * mask[..., None]
    yy, xx = np.mgrid[0:out_h, 0:out_w].astype(np.float32)
    # Light falls off from one side, and a shadow (the phone, a hand) lies over part of the page with soft edges.
    light = 1.0 - 0.25 * np.clip((xx * rng.uniform(-1, 1) + yy * rng.uniform(-1, 1)) / max(out_w, out_h) + 0.5, 0, 1)
    # The shadow is drawn and softened at an eighth of the size: its edge is tens of pixels wide anyway.
    # The shadow's edge is a straight line across the page at any angle, leaving a fifth to a half of the page in
    # shade; drawn and softened at an eighth of the size, since its edge is tens of pixels wide anyway.
    angle = rng.uniform(0, 2 * np.pi)
    sy8, sx8 = np.mgrid[0:out_h // 8, 0:out_w // 8].astype(np.float32) * 8
    side = (sx8 - cx) * np.cos(angle) + (sy8 - cy) * np.sin(angle)
    reach = abs(pw / 2 * np.cos(angle)) + abs(ph / 2 * np.sin(angle))
    shadow = (side > reach * rng.uniform(0.0, 0.6)).astype(np.float32)
    shadow = cv2.resize(cv2.GaussianBlur(shadow, (0, 0), rng.uniform(5, 11)), (out_w, out_h),
                        interpolation=cv2.INTER_LINEAR)
    photo *= (light * (1 - rng.uniform(0.35, 0.5) * shadow))[..., None]
    photo = cv2.GaussianBlur(photo, (0, 0), rng.uniform(0.8, 1.3))
    photo += noise(rng, photo.shape, 3)
    # Saved as the phone saves it, JPEG, by the caller.
    return np.clip(photo, 0, 255).astype(np.uint8), h


# ---------------------------------------------------------------------------------------------------------------


def dpi_of(damage, number):
    if damage == "fax":
        return 200
    if damage in ("scan150", "copy2", "phone"):
        return 300
    return 200 if number % 3 == 2 else 300


def make_page(set_index, damage, language, number):
    family = FAMILIES[(number + set_index) % len(FAMILIES)]
    dpi = dpi_of(damage, number)
    seed = 7000 + 1000 * set_index + number
    page = (english_page if language == "eng" else turkish_page)(seed, dpi, family)
    a = np.asarray(page.image)
    rng = np.random.default_rng(seed)
    h = np.eye(3)
    if damage == "fax":
        a, h = fax(a, rng)
    elif damage == "scan150":
        a, h = scan150(a, rng)
    elif damage == "copy2":
        a, h = copy_of_copy(a, rng)
    elif damage == "phone":
        a, h = phone(a, rng)
    truth = {"font": family[0], "dpi": dpi if damage != "scan150" else 150, "homography": h.tolist(),
             "lines": page.lines}
    return a, truth


def write_page(job):
    out, set_index, number = job
    name, _, language, damage = SETS[set_index]
    image, truth = make_page(set_index, damage, language, number)
    base = f"{name}_{number}"
    picture = out / (f"{base}.jpg" if damage == "phone" else f"{base}.png")
    cv2.imwrite(str(picture), image, [cv2.IMWRITE_JPEG_QUALITY, 80 + number % 12])
    (out / f"{base}.json").write_text(json.dumps(truth, ensure_ascii=False), encoding="utf-8")
    (out / f"{base}.txt").write_text("".join(line["text"] + "\n" for line in truth["lines"]), encoding="utf-8")
    return {"image": str(picture), "truth": str(out / f"{base}.json"), "dpi": truth["dpi"], "font": truth["font"]}


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    out, turkish, english = Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    missing = [folder + name for _, folder, *names in FAMILIES for name in names if not Path(folder + name).exists()]
    if missing:
        sys.exit("yazı tipi dosyaları eksik: " + ", ".join(sorted(set(missing))))
    out.mkdir(parents=True, exist_ok=True)
    jobs = [(out, set_index, number) for set_index, (_, _, language, _) in enumerate(SETS)
            for number in range(english if language == "eng" else turkish)]
    # Pages are independent and each is drawn from its own seeds, so they are drawn side by side; a phone photo
    # needs about a gigabyte while it is made, hence at most four at a time.
    with multiprocessing.Pool(max(1, min(4, os.cpu_count() or 1))) as pool:
        written = pool.map(write_page, jobs, chunksize=1)
    manifest = []
    for set_index, (name, title, language, damage) in enumerate(SETS):
        pages = [page for (_, s, _), page in zip(jobs, written) if s == set_index]
        if pages:
            manifest.append({"name": name, "title": title, "language": language, "damaged": damage != "clean",
                             "pages": pages})
    (out / "pages.json").write_text(json.dumps({"sets": manifest}, ensure_ascii=False, indent=1), encoding="utf-8")


if __name__ == "__main__":
    main()
