"""Text lines for the recognition training: Turkish word forms, legal lines, numbers and English, from a seed."""
import random
import re
from pathlib import Path

from charset import ALLOWED, LABELS, tr_lower, tr_title, tr_upper

HUNSPELL_TR = Path("/usr/share/hunspell/tr_TR.dic")
ENGLISH_WORDS = Path("/usr/share/dict/american-english")
# Running English prose with its common words, capitals and punctuation where they fall: the licence texts every
# Debian system carries.
ENGLISH_PROSE = Path("/usr/share/common-licenses")

FIRST_NAMES = """Ahmet Mehmet Mustafa Ayşe Fatma Emine Hatice Zeynep Elif Özgür Şahin Gülşen İsmail İbrahim Hüseyin Hasan
Ali Veli Cem Can Deniz Derya Çağrı Çağla Gökhan Gökçe Işıl Irmak Ömer Öykü Şule Şükrü Tuğba Tuğçe Ümit Ülkü Yağmur
Yiğit Doğan Doğukan Ilgaz İpek İlknur Nurşen Selçuk Sıdıka Sevgül Büşra Buğra Berkay Ebru Eşref Erdoğan Levent
Kübra Oğuz Oğuzhan Reşat Rıza Rüştü Süleyman Şeyma Tülay Yıldız Zülfü Aslı Batuhan Ceren Duygu Hülya Kadriye""".split()
SURNAMES = """Yılmaz Kaya Demir Şahin Çelik Yıldız Yıldırım Öztürk Aydın Özdemir Arslan Doğan Kılıç Aslan Çetin Kara
Koç Kurt Özkan Şimşek Polat Öz Korkmaz Çakır Erdoğan Ağaoğlu Güneş Gülşen Karagöz Akgül Tekin Aksoy Uğurlu Işık
Bozkurt Küçük Büyük Ünal Oğuz Sarıgül Türkmen Gökdemir Çağlayan Ilıcak Eğilmez Söğüt Dağdelen Ertuğrul Işıkgöz
İnce İnan Irmak Işıklı İlhan İpekçi Ilgın İşcan Içli İyigün""".split()
CITIES = """İSTANBUL ANKARA İZMİR BURSA ANTALYA KONYA ADANA ŞANLIURFA GAZİANTEP KOCAELİ MERSİN DİYARBAKIR KAYSERİ
ESKİŞEHİR SAMSUN DENİZLİ MUĞLA AYDIN TEKİRDAĞ SAKARYA TRABZON ERZURUM MALATYA BALIKESİR ÇANAKKALE ÇORUM UŞAK
KIRKLARELİ IĞDIR AĞRI BİTLİS DÜZCE ŞIRNAK""".split()
DISTRICTS = """Kadıköy Üsküdar Beşiktaş Şişli Bakırköy Ataşehir Çankaya Keçiören Yenimahalle Karşıyaka Bornova Nilüfer
Osmangazi Muratpaşa Selçuklu Çukurova Şahinbey Gölcük Bağcılar Küçükçekmece Beyoğlu Eyüpsultan Sarıyer Çiğli""".split()
STREETS = """Atatürk İnönü Cumhuriyet Bağdat Gazi Fevzi Çakmak İstiklal Şehit Öğretmen Hürriyet Menekşe Gül Çınar Lale
Sağlık Değirmen Köprü Yeşil Barış Kavaklıdere Çamlık Söğütlü""".split()
COURTS = ["ASLİYE HUKUK MAHKEMESİ", "ASLİYE CEZA MAHKEMESİ", "AĞIR CEZA MAHKEMESİ", "İŞ MAHKEMESİ",
          "İCRA DAİRESİ", "İCRA HUKUK MAHKEMESİ", "SULH HUKUK MAHKEMESİ", "SULH CEZA HAKİMLİĞİ",
          "AİLE MAHKEMESİ", "TİCARET MAHKEMESİ", "TÜKETİCİ MAHKEMESİ", "İDARE MAHKEMESİ", "VERGİ MAHKEMESİ",
          "CUMHURİYET BAŞSAVCILIĞI", "BÖLGE ADLİYE MAHKEMESİ", "KADASTRO MAHKEMESİ"]
SIDES = ["ANADOLU", "BAKIRKÖY", "KÜÇÜKÇEKMECE", "BATI", "KARTAL", "GAZİOSMANPAŞA", "BÜYÜKÇEKMECE", ""]
LEGAL_HEADS = ["DAVACI", "DAVALI", "VEKİLİ", "DAVACI VEKİLİ", "DAVALI VEKİLİ", "KONU", "AÇIKLAMALAR", "DELİLLER",
               "HUKUKİ SEBEPLER", "SONUÇ VE İSTEM", "GEREKÇELİ KARAR", "HÜKÜM", "TEBLİĞ MAZBATASI",
               "DURUŞMA TUTANAĞI", "TENSİP ZAPTI", "BİLİRKİŞİ RAPORU", "İHTARNAME", "DİLEKÇE", "EKLER", "MUHATAP",
               "KEŞİDECİ", "İSTİNAF DİLEKÇESİ", "TEMYİZ", "ALACAKLI", "BORÇLU", "ŞÜPHELİ", "SANIK", "MÜŞTEKİ",
               "TANIK", "KATILAN", "HAKİM", "KATİP", "ZABIT KATİBİ", "Başkan", "Üye", "Cumhuriyet Savcısı"]
LEGAL_PHRASES = """davanın kabulüne|davanın reddine|yargılama giderlerinin davalı tarafa yükletilmesine
|vekalet ücretinin davalıdan alınarak davacıya verilmesine|bilirkişi incelemesine karar verildi
|tarafların yokluğunda oy birliğiyle karar verildi|gerekçeli kararın tebliğinden itibaren iki hafta içinde
|istinaf yolu açık olmak üzere|dosyanın incelenmesinde|tanık beyanları dinlendi|duruşmanın ertelenmesine
|müvekkil şirketin alacağı|işçilik alacaklarının tahsili|kıdem ve ihbar tazminatı|fazla mesai ücreti
|tebliğ edildiği tarihten itibaren|yasal faiziyle birlikte tahsiline|ihtiyati tedbir kararı verilmesi
|dava dilekçesinin ve tensip zaptının tebliğine|ön inceleme duruşması yapıldı|sözleşmenin feshi
|kira bedelinin ödenmemesi|tahliye talebimizin kabulü|tapu kaydının iptali ile tesciline|nafaka ödenmesine
|boşanmalarına|velayetin anneye verilmesine|manevi tazminat|maddi tazminat|haksız fiil|icra takibine itiraz
|itirazın iptali|icra inkar tazminatı|borca itiraz|Yargıtay içtihatları|Hukuk Muhakemeleri Kanunu
|Türk Borçlar Kanunu|Türk Medeni Kanunu|İş Kanunu|İcra ve İflas Kanunu|Türk Ceza Kanunu|Ceza Muhakemesi Kanunu
|arz ve talep ederiz|saygılarımızla arz ederim|gereğinin yapılmasını talep ederim|ekte sunulmuştur
|hükmün açıklanmasının geri bırakılmasına|adli para cezasına çevrilmesine|tutuklamaya itiraz
|keşif ve bilirkişi incelemesi|harç ve masrafların|posta gideri|tebligat gideri|peşin harç|başvurma harcı
|bilirkişi ücreti|gider avansı|tanık ücreti|Ödeme emri|Haciz tutanağı|Kıymet takdiri|Satış ilanı""".replace("\n", "").split("|")
EN_SENTENCES = """The parties agree that this agreement shall be governed by the laws of the Republic of Turkey.
|Please find attached the signed copy of the contract and the invoice for the month of March.
|The court ordered the defendant to pay the outstanding amount together with statutory interest.
|Any dispute arising out of or in connection with this contract shall be referred to arbitration.
|We would be grateful if you could confirm receipt of this letter at your earliest convenience.
|Notwithstanding the foregoing, the supplier shall remain liable for any defects in the goods.
|Summary of findings: the expert report concludes that the damage was caused by water ingress.
|This document contains confidential information intended only for the named recipient.
|Quick brown foxes jump over the lazy dog while zebras quietly graze nearby.
|Table 3 shows the results of the analysis for each quarter of the financial year.""".replace("\n", "").split("|")
MONTHS = ["Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül", "Ekim", "Kasım",
          "Aralık"]
EN_MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
             "November", "December"]


def _clean(word):
    return all(c in ALLOWED for c in word)


def load_turkish_words(limit=None):
    words = []
    with HUNSPELL_TR.open(encoding="utf-8", errors="ignore") as f:
        next(f, None)
        for line in f:
            w = line.split("/", 1)[0].strip()
            if w and len(w) >= 2 and _clean(w) and not w.isupper():
                words.append(w)
    return words[:limit] if limit else words


def load_english_words():
    if not ENGLISH_WORDS.exists():
        return []
    out = []
    for line in ENGLISH_WORDS.read_text(encoding="utf-8", errors="ignore").splitlines():
        w = line.strip()
        if w and "'" not in w and re.fullmatch(r"[A-Za-zéèäöüÉ]+", w):
            out.append(w)
    return out


def load_english_prose():
    """Sentences of the licence texts, in the characters the model reads, as one list of words."""
    if not ENGLISH_PROSE.is_dir():
        return []
    from charset import ALLOWED
    words = []
    for path in sorted(ENGLISH_PROSE.iterdir()):
        if not path.is_file() or path.name.startswith(("GFDL-1.2", "GPL-1", "LGPL-2")):
            continue  # older versions of the same texts
        text = path.read_text(encoding="utf-8", errors="ignore")
        words += [w for w in text.split() if all(c in ALLOWED for c in w) and len(w) <= 24]
    return words


def _tl(amount):
    whole = f"{int(amount):,}".replace(",", ".")
    return f"{whole},{int(round(amount * 100)) % 100:02d}"


class TextSource:
    """Draws text lines; every line uses only the dictionary's labels and single spaces."""

    def __init__(self, seed, prose_share=0.0, english_extra=0.0):
        self.r = random.Random(seed)
        self.english_extra = english_extra  # a further share of lines made English
        # The share of English lines drawn from running prose rather than dictionary words.
        self.prose_share = prose_share
        self.prose = load_english_prose() if prose_share > 0 else []
        self.tr = load_turkish_words()
        self.en = load_english_words() or EN_SENTENCES[0].split()
        # Words with Turkish letters are drawn more often, so the letters the stand-in lost are seen plenty.
        self.tr_special = [w for w in self.tr if any(c in "çğıöşüÇĞİÖŞÜâîû" for c in w)]

    def reseed(self, seed):
        self.r = random.Random(seed)

    # --- pieces -----------------------------------------------------------------------------------------------------
    def name(self):
        r = self.r
        n = f"{r.choice(FIRST_NAMES)} {r.choice(SURNAMES)}"
        return tr_upper(n) if r.random() < 0.3 else n

    def date(self):
        r = self.r
        d, m, y = r.randint(1, 28), r.randint(1, 12), r.randint(1990, 2026)
        k = r.random()
        if k < 0.6:
            return f"{d:02d}.{m:02d}.{y}"
        if k < 0.75:
            return f"{d:02d}/{m:02d}/{y}"
        if k < 0.9:
            return f"{d} {r.choice(MONTHS)} {y}"
        return f"{r.choice(EN_MONTHS)} {d}, {y}"

    def amount(self):
        r = self.r
        v = r.choice([r.uniform(1, 1000), r.uniform(1000, 100000), r.uniform(1e5, 1e7)])
        k = r.random()
        if k < 0.5:
            return f"{_tl(v)} {r.choice(['TL', '₺', 'TL', 'USD', 'EUR', '€'])}"
        if k < 0.7:
            return f"₺{_tl(v)}"
        if k < 0.85:
            return f"${v:,.2f}"
        return f"%{r.randint(1, 99)}" if r.random() < 0.5 else f"{r.uniform(0, 100):.1f}%".replace(".", ",")

    def case_no(self):
        r = self.r
        y = r.randint(2010, 2026)
        k = r.random()
        if k < 0.4:
            return f"{y}/{r.randint(1, 3000)} {r.choice(['Esas', 'Karar', 'E.', 'K.', 'D. İş', 'Talimat'])}"
        if k < 0.7:
            return f"{r.choice(['Esas No', 'Karar No', 'ESAS NO', 'KARAR NO', 'Dosya No'])}: {y}/{r.randint(1, 3000)}"
        return f"E. {y}/{r.randint(1, 999)} K. {y}/{r.randint(1, 999)}"

    def identity(self):
        r = self.r
        k = r.random()
        if k < 0.4:
            return f"T.C. Kimlik No: {r.randint(10**10, 10**11 - 1)}"
        if k < 0.6:
            return f"TCKN {r.randint(10**10, 10**11 - 1)}"
        if k < 0.8:
            return f"Vergi No: {r.randint(10**9, 10**10 - 1)}"
        return f"Tel: 0({r.randint(212, 488)}) {r.randint(100, 999)} {r.randint(10, 99)} {r.randint(10, 99)}"

    def email(self):
        r = self.r
        user = tr_lower(r.choice(FIRST_NAMES)).translate(str.maketrans("çğıöşü", "cgiosu"))
        dom = r.choice(["avukat", "hukuk", "adalet", "mail", "example", "firma", "buro"])
        return f"{user}{r.choice(['.', '_', ''])}{r.randint(1, 99)}@{dom}.{r.choice(['com', 'com.tr', 'gov.tr', 'org', 'net'])}"

    def address(self):
        r = self.r
        parts = [f"{r.choice(STREETS)} {r.choice(['Mah.', 'Mahallesi'])}",
                 f"{r.choice(STREETS)} {r.choice(['Cad.', 'Caddesi', 'Sok.', 'Sk.', 'Bulvarı'])}",
                 f"No:{r.randint(1, 250)}{r.choice(['', '/' + str(r.randint(1, 30)), ' D:' + str(r.randint(1, 20))])}",
                 f"{r.choice(DISTRICTS)}/{r.choice(CITIES)}"]
        return " ".join(parts[r.randint(0, 2):])

    def court(self):
        r = self.r
        side = r.choice(SIDES)
        s = f"T.C. {r.choice(CITIES)} {side + ' ' if side else ''}{r.randint(1, 40)}. {r.choice(COURTS)}"
        return s if r.random() < 0.8 else tr_title(s)

    def tr_word(self):
        r = self.r
        w = r.choice(self.tr_special) if r.random() < 0.45 else r.choice(self.tr)
        return w

    def tr_words(self, n):
        r = self.r
        words = [self.tr_word() for _ in range(n)]
        k = r.random()
        if k < 0.15:
            words = [tr_upper(w) for w in words]
        elif k < 0.35:
            words = [tr_title(w) for w in words]
        elif k < 0.6:
            words[0] = tr_title(words[0])
        s = " ".join(words)
        if r.random() < 0.5:
            s += r.choice([".", ",", ":", ";", "?", "!", "...", "…"])
        return s

    def en_words(self, n):
        r = self.r
        words = [r.choice(self.en) for _ in range(n)]
        if r.random() < 0.2:
            words = [w.upper() for w in words]
        s = " ".join(words)
        return s[:1].upper() + s[1:] + (r.choice([".", ",", ":", ""]) if r.random() < 0.6 else "")

    def random_chars(self, n):
        r = self.r
        pool = LABELS + [" "] * 8
        return "".join(r.choice(pool) for _ in range(n))

    def item_marker(self):
        """A list item's number or bullet alone, as the detector boxes it apart from its text across a tab."""
        r = self.r
        return r.choice([f"{r.randint(1, 20)}{r.choice(['-', '.', ')', ' -'])}", f"{r.choice('abcçdefgh')})",
                         f"({r.randint(1, 12)})", f"{r.choice(['I', 'II', 'III', 'IV', 'V', 'VI'])}{r.choice('.-)')}",
                         r.choice(["-", "–", "*", "a)", "b)"])])

    def roman_reference(self):
        """Article references as lawyers write them: "25/II-h", "md. 194", "HMK m. 240", "TBK md. 49/1"."""
        r = self.r
        roman = r.choice(["I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"])
        k = r.random()
        if k < 0.3:
            return f"{r.randint(1, 400)}/{roman}{r.choice(['', '-' + r.choice('abcçdefgh'), '-' + r.choice('ABCD')])}"
        if k < 0.55:
            return f"{r.choice(['md.', 'm.', 'madde', 'Md.', 'mad.'])} {r.randint(1, 1200)}{r.choice(['', '/1', '/2', '/' + roman])}"
        if k < 0.8:
            law = r.choice(["HMK", "TBK", "TMK", "İİK", "TCK", "CMK", "İYUK", "TTK", "SGK", "İK"])
            return f"{law} {r.choice(['m.', 'md.', 'madde'])} {r.randint(1, 700)}{r.choice(['', '/' + str(r.randint(1, 5)), '/' + roman])}"
        return f"{roman}. {r.choice(['Bölüm', 'BÖLÜM', 'Kısım', 'fıkra', 'bent'])}"

    def apostrophe(self):
        """Names, abbreviations, numbers and times with their suffix: "Yargıtay'ın", "TMK'nın", "10:30'da"."""
        r = self.r
        k = r.random()
        if k < 0.3:
            base = r.choice(["Yargıtay", "Danıştay", "Anayasa Mahkemesi", "İstanbul", "Ankara", "İzmir", "Türkiye",
                             r.choice(FIRST_NAMES), r.choice(SURNAMES), tr_upper(r.choice(SURNAMES))])
        elif k < 0.6:
            base = r.choice(["TMK", "TBK", "HMK", "İİK", "TCK", "CMK", "SGK", "TL", "AYM", "HSK", "UYAP", "KEP",
                             "PTT", "TC", "AB", "ABD"])
        elif k < 0.8:
            base = f"{r.randint(0, 23):02d}:{r.choice(['00', '15', '30', '45'])}"
        else:
            base = str(r.choice([r.randint(1, 31), r.randint(1990, 2026), r.randint(1, 999)]))
        suffix = r.choice(["'ın", "'in", "'un", "'ün", "'nın", "'nin", "'da", "'de", "'ta", "'te", "'dır", "'dir",
                           "'a", "'e", "'ya", "'ye", "'den", "'dan", "'ten", "'tan", "'ı", "'i", "'nda", "'ndaki",
                           "'ncı", "'inci", "'üncü", "'ıncı", "’nın", "’de"])
        return base + suffix

    def iban(self):
        r = self.r
        digits = "".join(str(r.randint(0, 9)) for _ in range(24))
        if r.random() < 0.6:
            return "TR" + " ".join([digits[:2]] + [digits[i:i + 4] for i in range(2, 24, 4)])
        return "TR" + digits

    def phone(self):
        r = self.r
        k = r.random()
        if k < 0.4:
            return f"0{r.randint(500, 559)} {r.randint(100, 999)} {r.randint(10, 99)} {r.randint(10, 99)}"
        if k < 0.7:
            return f"+90 ({r.randint(212, 488)}) {r.randint(100, 999)} {r.randint(10, 99)} {r.randint(10, 99)}"
        return f"0{r.randint(212, 488)}{r.randint(1000000, 9999999)}"

    def case_forms(self):
        r = self.r
        y1, y2 = r.randint(2005, 2026), r.randint(2005, 2026)
        a, b = r.randint(1, 4000), r.randint(1, 4000)
        return r.choice([f"{y1}/{a} E.", f"{y1}/{a} Esas", f"{y1}/{a} K.", f"{y1}/{a} Karar", f"E. {y1}/{a} K. {y2}/{b}",
                         f"Esas No : {y1}/{a}", f"{y1}/{a} Esas - {y2}/{b} Karar", f"D.İş No: {y1}/{a}",
                         f"{y1}/{a} E., {y2}/{b} K.", f"Dosya No: {y1}/{a} Tlm.", f"{y1}/{a} Soruşturma No",
                         f"{y1}/{a} Hz.", f"İlam No: {y1}/{a}", f"({y1}/{a} E.)"])

    def page_number(self):
        """A page's number as footers print it, the spaces around a slash kept ("Sayfa 1 / 2", "- 3 -")."""
        r = self.r
        t = r.choice([r.randint(1, 9), r.randint(2, 40)])
        n = r.randint(1, t)
        return r.choice(["{n}/{t}", "- {n} -", "Sayfa {n} / {t}", "Sayfa {n}/{t}", "Sayfa {n}", "{n} / {t}",
                         "Page {n} of {t}", "Page {n}", "Sayfa: {n}"]).format(n=n, t=t)

    def searched(self):
        """One of the tokens a lawyer searches for."""
        r = self.r
        return r.choice([self.roman_reference, self.apostrophe, self.iban, self.phone, self.case_forms, self.date,
                         self.amount, self.identity, self.case_no])()

    def legal_line(self):
        r = self.r
        k = r.randrange(17)
        if k == 16:
            return self.verdict_line()
        if k == 12:
            return f"{self.tr_words(r.randint(1, 4))} {self.roman_reference()} {self.tr_words(r.randint(1, 3)) if r.random() < 0.6 else ''}".strip()
        if k == 13:
            return f"{self.apostrophe()} {self.tr_words(r.randint(1, 5))}"
        if k == 14:
            return r.choice([f"IBAN: {self.iban()}", f"Tel: {self.phone()}", f"GSM: {self.phone()}", self.iban()])
        if k == 15:
            return f"{self.case_forms()} {r.choice(['sayılı', 'sayılı ilamı', 'sayılı dosyası', 'dosyasında', ''])}".strip()
        if k == 0:
            # The court's name under "T.C." on a line of its own, as a decision's head sets it.
            return "T.C." if r.random() < 0.3 else self.court()
        if k == 1:
            if r.random() < 0.3:  # a section's head alone on its line, the colon often a space away
                return f"{r.choice(LEGAL_HEADS)}{r.choice([' :', ' :', ':'])}"
            return f"{r.choice(LEGAL_HEADS)}{r.choice([' :', ':', ' : ', ''])} {self.name()}"
        if k == 2:
            return f"{r.choice(LEGAL_HEADS)}: {self.address()}"
        if k == 3:
            p = r.choice(LEGAL_PHRASES)
            return (tr_upper(p) if r.random() < 0.15 else p[:1].upper() + p[1:]) + r.choice([".", ",", ";", ""])
        if k == 4:
            return f"{self.case_no()} {r.choice(['', self.date()])}".strip()
        if k == 5:
            return f"{r.choice(['Tarih', 'Teblig tarihi', 'Tebliğ Tarihi', 'Karar Tarihi', 'Duruşma Tarihi'])}: {self.date()}"
        if k == 6:
            return f"{r.choice(['Dava Değeri', 'Alacak Miktarı', 'Toplam', 'Harç', 'Vekalet Ücreti'])}: {self.amount()}"
        if k == 7:
            return f"{r.randint(1, 12)}{r.choice(['- ', ') ', '. ', '-'])}{self.tr_words(r.randint(1, 6))}"
        if k == 8:
            return f"{r.choice(['a', 'b', 'c', 'd'])}) {self.tr_words(r.randint(2, 6))}"
        if k == 9:
            return f"{self.identity()}"
        if k == 10:
            return f"{r.choice(['E-posta', 'e-posta', 'Email', 'KEP'])}: {self.email()}"
        return f"{r.choice(['Madde', 'md.', 'HMK', 'TBK', 'TMK', 'İİK', 'TCK'])} {r.randint(1, 600)}{r.choice(['', '/1', '/2-a', ' §'])} {self.tr_words(r.randint(1, 4))}"

    def verdict_line(self):
        """An item of a decision's operative part, which ends in a comma far more often than in a full stop:
        "1- Davanın KABULÜNE,", "İstinaf başvurusunun esastan REDDİNE,"."""
        r = self.r
        subject = r.choice(["Davanın", "İstinaf başvurusunun", "Talebin", "İtirazın", "Davacının talebinin",
                            "Şikâyetin", "Karşı davanın", "Temyiz isteminin", "Asıl davanın"])
        verb = r.choice(["KABULÜNE", "REDDİNE", "KISMEN KABULÜNE", "İPTALİNE", "ONANMASINA", "BOZULMASINA",
                         "esastan REDDİNE", "kabulüne", "reddine", "usulden reddine"])
        head = f"{r.randint(1, 9)}{r.choice(['- ', ') ', '. ', '-'])}" if r.random() < 0.6 else ""
        return f"{head}{subject} {verb}{r.choice([',', ',', ',', '.', ';', ''])}"

    def en_figure(self):
        """A figure as an English text writes it: an amount, a date, a reference or a clause."""
        r = self.r
        v = r.choice([r.uniform(1, 1000), r.uniform(1000, 100000), r.uniform(1e5, 1e7)])
        money = f"{v:,.2f}" if r.random() < 0.5 else f"{int(v):,}"
        d, m, y = r.randint(1, 28), r.randint(1, 12), r.randint(1990, 2026)
        roman = r.choice(["i", "ii", "iii", "iv", "v", "vi", "vii"])
        return r.choice([
            f"${money}", f"{r.choice(['USD', 'EUR', 'GBP', 'US$', '€'])} {money}", f"{money} {r.choice(['USD', 'EUR'])}",
            f"{y}-{m:02d}-{d:02d}", f"{m:02d}/{d:02d}/{y}", f"{d} {r.choice(EN_MONTHS)} {y}",
            f"{r.choice(EN_MONTHS)} {d}, {y}",
            f"{r.choice(['Exhibit', 'Annex', 'Schedule', 'Appendix', 'Article', 'Rule', 'clause'])} {r.randint(1, 99)}",
            f"Section {r.randint(1, 40)}({chr(97 + r.randrange(6))})({roman})", f"clause {r.randint(1, 20)}.{r.randint(1, 12)}",
            f"No. {r.randint(10, 99)}-{r.randint(100, 99999)}", f"{r.choice(['REF', 'INV', 'PO', 'CN'])}-{y}-{r.randint(100, 99999)}",
            f"({r.randint(200, 989)}) 555-{r.randint(1000, 9999)}", f"{r.randint(1, 30)}:{y % 100:02d}-cv-{r.randint(10, 9999)}",
            f"{r.randint(1, 99)}%", f"{r.randint(1, 90)} days"])

    def en_figures_line(self):
        """English words with figures among them, as a contract's or a judgment's lines carry them."""
        r = self.r
        parts = [self.en_words(r.randint(1, 4))]
        for _ in range(r.randint(1, 3)):
            parts.append(self.en_figure())
            if r.random() < 0.7:
                parts.append(self.en_words(r.randint(1, 4)))
        if r.random() < 0.2:
            parts.insert(0, f"{chr(97 + r.randrange(6))})" if r.random() < 0.5 else f"{r.randint(1, 12)}.")
        return " ".join(parts)

    def mixed_line(self):
        """A line of several pieces, as body text with numbers and names in it."""
        r = self.r
        pieces = []
        for _ in range(r.randint(2, 4)):
            k = r.random()
            if k < 0.45:
                pieces.append(self.tr_words(r.randint(1, 4)))
            elif k < 0.55:
                pieces.append(self.name())
            elif k < 0.65:
                pieces.append(self.date())
            elif k < 0.72:
                pieces.append(self.amount())
            elif k < 0.8:
                pieces.append(f"({r.choice(self.tr)})")
            elif k < 0.86:
                pieces.append(f"“{self.tr_word()}”" if r.random() < 0.5 else f"\"{self.tr_word()}\"")
            elif k < 0.92:
                pieces.append(self.case_no())
            else:
                pieces.append(r.choice(["–", "—", "/", "-", "&", "+", "=", "§", "№", "«", "»", "*", "#"]))
        return " ".join(pieces)

    def line(self):
        s = self.one_line()
        r = self.r
        # A line of a page often ends in a sign: the last character of a line must be read as well as the first.
        if s[-1:].isalnum() and r.random() < 0.3:
            s += r.choice([".", ".", ",", ")", ":", ";", "."])
        return s

    def long_line(self):
        """A full line of a word processor's page, 60 to 95 characters."""
        r = self.r
        limit = r.randint(60, 95)
        s = self.line()
        while len(s) < limit:
            s += " " + (self.searched() if r.random() < 0.25 else self.line())
        cut = s.rfind(" ", 40, limit)
        return s[:cut if cut > 0 else limit].strip()

    def one_line(self):
        r = self.r
        k = r.random()
        if self.english_extra > 0 and r.random() < self.english_extra:
            k = 0.75
        if k < 0.30:
            s = self.tr_words(r.randint(1, 8))
        elif k < 0.55:
            s = self.legal_line()
        elif k < 0.70:
            s = self.mixed_line()
        elif k < 0.82:
            if self.prose and r.random() < self.prose_share:
                start = r.randrange(len(self.prose))
                s = " ".join(self.prose[start:start + r.randint(2, 14)])
            else:
                s = self.en_words(r.randint(1, 8)) if r.random() < 0.6 else r.choice(EN_SENTENCES)
            if r.random() < 0.35:
                s = self.en_figures_line()
        elif k < 0.90:
            s = r.choice([self.date, self.amount, self.case_no, self.identity, self.email, self.address, self.name,
                          self.searched, self.searched, self.searched, self.page_number])()
        elif k < 0.95:
            s = " ".join(str(r.randint(0, 10 ** r.randint(1, 6))) + r.choice(["", ",", ".", ",00", "%"])
                         for _ in range(r.randint(1, 5)))
        else:
            s = self.item_marker() if r.random() < 0.4 else self.random_chars(r.randint(1, 20))
        s = " ".join(s.split())
        if len(s) > 70:
            cut = s.rfind(" ", 20, 70)
            s = s[:cut if cut > 0 else 70].strip()
        return s or "Varno"
