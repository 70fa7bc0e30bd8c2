#!/usr/bin/python3
"""A PNG of a page of korva --html or korva-map --html, as headless Chromium
shows it (Debian: chromium chromium-driver python3-selenium).

    tools/page_screenshot.py PAGE.html OUT.png [--size 1400x900]
        [--zoom FROM TO] [--hover-strongest | --hover-at PSI ENERGY]

--zoom drags across the plot from psi FROM to TO, as a user would;
--hover-strongest puts the pointer on the strongest event's mark (or the
strongest trace of a map), so that its tooltip shows; --hover-at puts it
at that psi and energy of a map.  The screenshots of
docs/ are made with it.
"""

import argparse
import os
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("page")
    p.add_argument("png")
    p.add_argument("--size", default="1400x900")
    p.add_argument("--zoom", nargs=2, type=float, metavar=("FROM", "TO"))
    p.add_argument("--hover-strongest", action="store_true")
    p.add_argument("--hover-at", nargs=2, type=float, metavar=("PSI", "ENERGY"))
    a = p.parse_args()
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                "--window-size=" + a.size.replace("x", ",")):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get("file://" + os.path.abspath(a.page))
        svg = driver.find_element(By.CSS_SELECTOR, "svg.panel")
        area = svg.find_element(By.CSS_SELECTOR, "rect.area")
        if a.zoom:
            lo, hi = float(svg.get_attribute("data-psi-from")), float(svg.get_attribute("data-psi-to"))
            w = area.rect["width"]
            x0 = ((a.zoom[0] - lo) / (hi - lo) - 0.5) * w
            x1 = ((a.zoom[1] - lo) / (hi - lo) - 0.5) * w
            y = 0.45 * area.rect["height"]
            ActionChains(driver, duration=0).move_to_element_with_offset(area, x0, y).click_and_hold() \
                .move_by_offset((x1 - x0) / 2, 0).move_by_offset((x1 - x0) / 2, 0).release().perform()
        if a.hover_strongest:
            marks = driver.find_elements(By.CSS_SELECTOR, "#marks .ev")
            if marks:
                visible = [m for m in marks if m.is_displayed()]
                best = max(visible, key=lambda m: float(m.get_attribute("data-strength")))
                ActionChains(driver, duration=0).move_to_element(best).perform()
            else:
                # The strongest trace whose middle lies well inside the plot,
                # so that the tooltip covers no axis.
                x, y = driver.execute_script(
                    "const a = arguments[1].getBoundingClientRect(), r = arguments[0].getBoundingClientRect();"
                    " let best = null, at = null;"
                    " for (const t of document.querySelectorAll('#traces .tr')) {"
                    "  const p = t.points.getItem(Math.floor(t.points.numberOfItems / 2));"
                    "  const q = p.matrixTransform(t.getScreenCTM());"
                    "  const u = (q.x - a.left) / a.width, v = (q.y - a.top) / a.height;"
                    "  if (u < 0.15 || u > 0.7 || v < 0.15 || v > 0.7) continue;"
                    "  if (!best || +t.dataset.strength >= +best.dataset.strength) { best = t; at = q; } }"
                    " return [at.x - r.left - r.width / 2, at.y - r.top - r.height / 2];", svg, area)
                ActionChains(driver, duration=0).move_to_element_with_offset(svg, x, y).perform()
        if a.hover_at:
            g = lambda name: float(svg.get_attribute(name))
            w, h = area.rect["width"], area.rect["height"]
            x = ((a.hover_at[0] - g("data-psi-from")) / (g("data-psi-to") - g("data-psi-from")) - 0.5) * w
            y = (0.5 - (a.hover_at[1] - g("data-energy-from")) / (g("data-energy-to") - g("data-energy-from"))) * h
            ActionChains(driver, duration=0).move_to_element_with_offset(area, x, y).perform()
        driver.execute_script("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));")
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        for e in errors:
            print(e["message"], file=sys.stderr)
        driver.save_screenshot(a.png)
        return 1 if errors else 0
    finally:
        driver.quit()


if __name__ == "__main__":
    sys.exit(main())
