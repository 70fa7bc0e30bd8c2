"""The HTML pages of korva --html and korva-map --html in a real browser.

Chromium headless through Selenium (Debian: chromium chromium-driver
python3-selenium), one browser for the whole module.  Every example job
(and the silicon job fitted to its measured scan, and a full turn at 1000
steps per degree with over 600 listed events) is run by the program; its
page must load without a console error, carry one mark per event of the
listing with the listing's indices and psi, name the strongest event's h2
and h3 under the pointer, zoom in psi on a drag and sort its table.  The
listing is the oracle: it is parsed here column by column.  Run by CTest
(html_page) with KORVA_BINARY and KORVA_MAP_BINARY.
"""

import csv
import glob
import os
import re
import shutil
import subprocess

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KORVA = os.path.abspath(os.environ.get("KORVA_BINARY", os.path.join(ROOT, "build", "korva")))
KORVA_MAP = os.path.abspath(os.environ.get("KORVA_MAP_BINARY", os.path.join(os.path.dirname(KORVA), "korva-map")))
CHROMEDRIVER = "/usr/bin/chromedriver"

# The only web addresses a page may hold: XML namespace names.
NAMESPACES = {"http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink", "http://www.w3.org/1999/xhtml"}

# (name, job file, arguments): every example, the fitted scan, and the big grid.
CASES = [(os.path.basename(j)[:-4], j, []) for j in sorted(glob.glob(os.path.join(ROOT, "examples", "*.job")))]
CASES.append(("si222_sync_fitted", os.path.join(ROOT, "examples", "si222_sync.job"), ["--scan", "si222_sync_scan.dat"]))
CASES.append(("yag_cu_z1000", os.path.join(ROOT, "tests", "fixtures", "yag_cu_z1000.job"), []))


def listed_events(listing):
    """(h2, h3, psi, strength) of each event line of the listing, by its columns:
    2(3*I4,F8.2,F7.1,F7.2),2*F12.2,2*F6.2,A5,F8.2,F9.3,F6.3,F8.2."""
    events = []
    for line in listing.splitlines():
        if len(line) < 132 or line[104:109].strip() not in ("i-o", "o-i"):
            continue
        h2 = " ".join(str(int(line[k:k + 4])) for k in (0, 4, 8))
        h3 = " ".join(str(int(line[k:k + 4])) for k in (34, 38, 42))
        rise, fall = float(line[68:80]), float(line[80:92])
        events.append((h2, h3, float(line[117:126]), max(rise, fall)))
    return events


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    """A copy of the examples, where the jobs find their scan files."""
    d = tmp_path_factory.mktemp("pages")
    for f in glob.glob(os.path.join(ROOT, "examples", "*")):
        shutil.copy(f, d)
    return d


@pytest.fixture(scope="module")
def pages(work):
    out = {}
    for name, job, args in CASES:
        page = os.path.join(work, name + ".html")
        with open(job) as stdin:
            r = subprocess.run([KORVA, "--threads", "2", "--html", page] + args, stdin=stdin, cwd=work,
                               capture_output=True, text=True)
        assert r.returncode == 0, (name, r.stderr)
        out[name] = (page, r.stdout)
    return out


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1400,1000"):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(120)
    yield driver
    driver.quit()


def open_page(browser, path):
    browser.get_log("browser")  # what an earlier page left
    browser.get("file://" + str(path))


def pointer(browser):
    """Actions whose pointer moves take no time (the default is 250 ms a move)."""
    return ActionChains(browser, duration=0)


def console_errors(browser):
    return [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]


def psi_range(svg):
    return float(svg.get_attribute("data-psi-from")), float(svg.get_attribute("data-psi-to"))


def drag(browser, element, x0, x1, y0=0.5, y1=None):
    """Drags across element from (x0, y0) to (x1, y1), in shares of its size."""
    y1 = y0 if y1 is None else y1
    w, h = element.rect["width"], element.rect["height"]
    pointer(browser).move_to_element_with_offset(element, (x0 - 0.5) * w, (y0 - 0.5) * h).click_and_hold() \
        .move_by_offset((x1 - x0) * w / 2, (y1 - y0) * h / 2).move_by_offset((x1 - x0) * w / 2, (y1 - y0) * h / 2) \
        .release().perform()


def tick_labels(svg, axis):
    return [t.text for t in svg.find_elements(By.CSS_SELECTOR, "." + axis + " text")]


@pytest.mark.parametrize("name", [c[0] for c in CASES])
def test_scan_page(browser, pages, name):
    path, listing = pages[name]
    events = listed_events(listing)
    open_page(browser, path)
    assert console_errors(browser) == []

    # One mark per listed event, with the listing's indices and psi.
    marks = browser.execute_script(
        "return Array.from(document.querySelectorAll('#marks .ev')).map(m => "
        "[m.dataset.h2, m.dataset.h3, +m.dataset.psi, +m.dataset.strength, +m.dataset.i]);")
    assert len(marks) == len(events) and events
    for m, e in zip(sorted(marks), sorted(events)):  # psi as the listing rounds it
        assert (m[0], m[1]) == (e[0], e[1]) and abs(m[2] - e[2]) <= 0.0005 + 1e-9, (m, e)

    # The whole profile, drawn a pixel column at a time, still reaches its
    # highest and lowest point: the axis pads the range by 5 % each way.
    drawn, height = browser.execute_script(
        "const s = document.getElementById('calc');"
        " return [s.querySelector('path.calc').getBBox().height, s.querySelector('rect.area').getBBox().height];")
    assert drawn == pytest.approx(height / 1.1, abs=1.0)

    # The strongest event, under the pointer: the tooltip names it.
    strongest = max(e[3] for e in events)
    top = browser.execute_script(
        "let best = null; for (const m of document.querySelectorAll('#marks .ev'))"
        " if (!best || +m.dataset.strength >= +best.dataset.strength) best = m;"
        " best.scrollIntoView({block: 'center'}); return best;")
    h2, h3 = top.get_attribute("data-h2"), top.get_attribute("data-h3")
    assert any(e[0] == h2 and e[1] == h3 and e[3] == strongest for e in events)
    pointer(browser).move_to_element(top).perform()
    tip = browser.find_element(By.ID, "tip")
    assert tip.is_displayed()
    assert "h2 " + h2 in tip.text and "h3 " + h3 in tip.text

    # A drag over the middle third of the plot zooms into that third of psi.
    svg = browser.find_element(By.ID, "calc")
    area = svg.find_element(By.CSS_SELECTOR, "rect.area")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", svg)
    lo, hi = psi_range(svg)
    ticks = tick_labels(svg, "xaxis")
    drag(browser, area, 1 / 3, 2 / 3, 0.9)
    a, b = psi_range(svg)
    span = hi - lo
    assert a == pytest.approx(lo + span / 3, abs=0.01 * span) and b == pytest.approx(lo + 2 * span / 3, abs=0.01 * span)
    assert tick_labels(svg, "xaxis") != ticks
    measured = browser.find_elements(By.ID, "meas")
    if measured:  # the measured panel follows
        assert psi_range(measured[0]) == (a, b)
    pointer(browser).double_click(area).perform()
    assert psi_range(svg) == (lo, hi)

    # The table sorts by psi, both ways, and by strength; a row under the
    # pointer lights its mark.
    column = ("return Array.from(document.querySelectorAll('#events tbody tr'))"
              ".map(r => parseFloat(r.cells[arguments[0]].textContent));")
    head = browser.find_element(By.CSS_SELECTOR, "#events th[data-key='psi']")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", head)
    head.click()
    psi = browser.execute_script(column, 5)
    assert psi == sorted(psi) and len(psi) == len(events)
    head.click()
    assert browser.execute_script(column, 5) == sorted(psi, reverse=True)
    browser.find_element(By.CSS_SELECTOR, "#events th[data-key='strength']").click()
    strength = browser.execute_script(column, 8)
    assert strength == sorted(strength)
    row = browser.find_element(By.CSS_SELECTOR, "#events tbody tr:nth-child(2)")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", row)
    pointer(browser).move_to_element(row).perform()
    i = row.get_attribute("data-i")
    mark = browser.find_element(By.CSS_SELECTOR, "#marks .ev[data-i='%s']" % i)
    assert "hl" in mark.get_attribute("class").split()
    assert console_errors(browser) == []


def test_pages_fetch_nothing(pages):
    for name, (path, _) in pages.items():
        text = open(path, encoding="utf-8").read()
        found = set(re.findall(r"https?:[^\s\"'<>()]*", text))
        assert found <= NAMESPACES, (name, found - NAMESPACES)
        assert not re.search(r"<(script|link|img|iframe)[^>]*\b(src|href)=", text), name


def test_page_with_markup_in_title(browser, work):
    """A title with < & " and a script end shows as written and breaks nothing."""
    lines = open(os.path.join(ROOT, "examples", "si222_cu.job")).read().split("\n")
    lines[0] = 'Si <b>2 2 2</b> & "Cu" </script><script>x(</script>'
    page = os.path.join(work, "markup.html")
    r = subprocess.run([KORVA, "--html", page], input="\n".join(lines), cwd=work, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    open_page(browser, page)
    assert console_errors(browser) == []
    assert browser.find_element(By.TAG_NAME, "h1").text == lines[0]
    assert browser.title.startswith(lines[0])
    assert len(browser.find_elements(By.CSS_SELECTOR, "#marks .ev")) == len(listed_events(r.stdout))


def test_map_page(browser, work):
    page, events_csv = os.path.join(work, "map.html"), os.path.join(work, "map_events.csv")
    with open(os.path.join(ROOT, "examples", "si222_sync.job")) as stdin:
        r = subprocess.run([KORVA_MAP, "--energy", "6:10:0.02", "--fixed-dispersion", "--threads", "2", "--html", page,
                            "--events", events_csv], stdin=stdin, cwd=work, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    text = open(page, encoding="utf-8").read()
    assert set(re.findall(r"https?:[^\s\"'<>()]*", text)) <= NAMESPACES
    open_page(browser, page)
    assert console_errors(browser) == []

    # The traces are the events of the CSV, followed along the energies.
    traces = browser.execute_script(
        "return Array.from(document.querySelectorAll('#traces .tr')).map(t => "
        "[t.dataset.h2, t.dataset.h3, t.dataset.side]);")
    with open(events_csv) as f:
        rows = list(csv.DictReader(f))
    expected = {(" ".join((e["h2"], e["k2"], e["l2"])), " ".join((e["h3"], e["k3"], e["l3"])), e["side"]) for e in rows}
    assert {tuple(t) for t in traces} == expected and len(traces) >= len(expected)
    assert len(browser.find_elements(By.CSS_SELECTOR, "#windows .win")) > 0

    # The pointer on the middle of the strongest trace: its indices, and
    # the energy of the pointer.
    svg = browser.find_element(By.ID, "map")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'});", svg)
    x, y, energy, h2, h3 = browser.execute_script(
        "let best = null; for (const t of document.querySelectorAll('#traces .tr'))"
        " if (!best || +t.dataset.strength >= +best.dataset.strength) best = t;"
        " const p = best.points.getItem(Math.floor(best.points.numberOfItems / 2));"
        " const q = p.matrixTransform(best.getScreenCTM()), r = arguments[0].getBoundingClientRect();"
        " return [q.x - r.left - r.width / 2, q.y - r.top - r.height / 2, p.y, best.dataset.h2, best.dataset.h3];", svg)
    pointer(browser).move_to_element_with_offset(svg, x, y).perform()
    tip = browser.find_element(By.ID, "tip")
    assert tip.is_displayed()
    assert "h2 " + h2 in tip.text and "h3 " + h3 in tip.text
    shown = re.search(r"E (\S+) keV", browser.find_element(By.ID, "readout").text)
    assert shown and float(shown.group(1)) == pytest.approx(energy, abs=0.02)

    # A box drawn zooms into both psi and energy; a double-click restores.
    area = svg.find_element(By.CSS_SELECTOR, "rect.area")
    whole = [float(svg.get_attribute(a)) for a in ("data-psi-from", "data-psi-to", "data-energy-from", "data-energy-to")]
    drag(browser, area, 0.25, 0.75, 0.25, 0.75)
    zoomed = [float(svg.get_attribute(a)) for a in ("data-psi-from", "data-psi-to", "data-energy-from", "data-energy-to")]
    psi_span, e_span = whole[1] - whole[0], whole[3] - whole[2]
    assert zoomed[0] == pytest.approx(whole[0] + psi_span / 4, abs=0.01 * psi_span)
    assert zoomed[1] == pytest.approx(whole[0] + 3 * psi_span / 4, abs=0.01 * psi_span)
    assert zoomed[2] == pytest.approx(whole[2] + e_span / 4, abs=0.01 * e_span)
    assert zoomed[3] == pytest.approx(whole[2] + 3 * e_span / 4, abs=0.01 * e_span)
    pointer(browser).double_click(area).perform()
    assert [float(svg.get_attribute(a)) for a in ("data-psi-from", "data-psi-to", "data-energy-from",
                                                  "data-energy-to")] == whole
    assert console_errors(browser) == []
