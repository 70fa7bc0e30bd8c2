// The psi-scan page: the profile drawn at the screen's resolution (each
// pixel column its minimum and maximum, so that no peak is lost however
// many points the grid has), the events' marks placed on it, zoom and pan
// in psi shared by the panels, and the event table.
(function () {
  const D = JSON.parse(document.getElementById("data").textContent);
  const n = D.points, z = D.stepsPerDegree, p0 = D.psiFrom;
  const calc = decodeFloats(D.calc);
  const meas = D.meas ? decodeFloats(D.meas) : null;
  const fit = D.fit ? decodeFloats(D.fit) : null;
  const psiOf = (j) => p0 + j / z;
  // The whole range; a grid of one point gets a degree around it.
  const full = n > 1 && z > 0 ? [p0, psiOf(n - 1)] : [p0 - 0.5, p0 + 0.5];
  const minWidth = z > 0 ? Math.min(full[1] - full[0], 4 / z) : 1e-3;
  let view = full.slice();
  const fromZero = document.getElementById("fromzero");

  const panels = [];
  const calcSvg = document.getElementById("calc");
  panels.push({ svg: calcSvg, height: 430, unit: "cps", series: [{ data: calc, path: calcSvg.querySelector(".calc"), dots: false }] });
  const measSvg = document.getElementById("meas");
  if (measSvg) {
    const series = [];
    if (fit) series.push({ data: fit, path: measSvg.querySelector(".fit"), dots: false });
    if (meas) series.push({ data: meas, path: measSvg.querySelector(".meas"), dots: true });
    panels.push({ svg: measSvg, height: 260, unit: D.measUnit, series: series });
  }

  // The events as their marks carry them.
  const marks = Array.from(document.querySelectorAll("#marks .ev"));
  const events = [];
  for (const m of marks) {
    const d = m.dataset;
    const e = {
      mark: m, i: +d.i, h2: d.h2, h3: d.h3, psi: +d.psi, side: d.side, kind: d.kind, strength: +d.strength,
      iRise: +d.iRise, iFall: +d.iFall, fwhm: +d.fwhm, pass: +d.pass, lambda: +d.lambda, y: +d.y,
    };
    m.setAttribute("d", e.kind === "rise" ? "M0,0L-5,-10L5,-10Z" : "M0,0L-5,10L5,10Z");
    events[e.i] = e;
  }
  const rowOf = (i) => document.querySelector('#events tbody tr[data-i="' + i + '"]');

  // Each pixel column's minimum and maximum over the points in view; the
  // points themselves where there are fewer than two a column.
  function columns(data, box) {
    const span = view[1] - view[0];
    const j0 = Math.max(0, Math.floor((view[0] - p0) * z) - 1);
    const j1 = Math.min(n - 1, Math.ceil((view[1] - p0) * z) + 1);
    const out = { lo: Infinity, hi: -Infinity, pts: null, min: null, max: null };
    if (j1 < j0) return out;
    if (j1 - j0 + 1 <= 2 * box.w) {
      out.pts = [];
      for (let j = j0; j <= j1; ++j) {
        const v = data[j], psi = psiOf(j);
        out.pts.push([psi, v]);
        if (v === v && psi >= view[0] && psi <= view[1]) {
          if (v < out.lo) out.lo = v;
          if (v > out.hi) out.hi = v;
        }
      }
      return out;
    }
    const w = Math.ceil(box.w) + 1;
    out.min = new Float64Array(w).fill(NaN);
    out.max = new Float64Array(w).fill(NaN);
    const scale = box.w / span;
    for (let j = j0; j <= j1; ++j) {
      const v = data[j];
      if (v !== v) continue;
      const c = Math.floor((psiOf(j) - view[0]) * scale);
      if (c < 0 || c >= w) continue;
      if (!(out.min[c] <= v)) out.min[c] = v;
      if (!(out.max[c] >= v)) out.max[c] = v;
      if (v < out.lo) out.lo = v;
      if (v > out.hi) out.hi = v;
    }
    return out;
  }

  function pathOf(col, px, py, box, dots) {
    const parts = [];
    if (col.pts) {
      let pen = false;
      for (const [psi, v] of col.pts) {
        if (v !== v) {
          pen = false;
          continue;
        }
        const x = px(psi).toFixed(1), y = py(v);
        if (dots) parts.push("M" + x + "," + y.toFixed(1) + "v0.01");
        else parts.push((pen ? "L" : "M") + x + "," + y.toFixed(1));
        pen = true;
      }
    } else {
      let pen = false;
      for (let c = 0; c < col.min.length; ++c) {
        if (col.min[c] !== col.min[c]) {
          if (!dots) pen = false;
          continue;
        }
        const x = (box.x0 + c + 0.5).toFixed(1);
        const a = py(col.max[c]).toFixed(1), b = py(col.min[c]).toFixed(1);
        if (dots) parts.push("M" + x + "," + a + "L" + x + "," + b + "v0.01");
        else parts.push((pen ? "L" : "M") + x + "," + a + "L" + x + "," + b);
        pen = true;
      }
    }
    return parts.join("");
  }

  function redrawPanel(panel) {
    const box = panel.box;
    const cols = panel.series.map((s) => columns(s.data, box));
    let lo = Infinity, hi = -Infinity;
    for (const c of cols) {
      lo = Math.min(lo, c.lo);
      hi = Math.max(hi, c.hi);
    }
    if (!(hi >= lo)) {
      lo = 0;
      hi = 1;
    }
    if (fromZero.checked) {
      lo = Math.min(0, lo);
      hi = Math.max(0, hi);
    }
    const pad = hi > lo ? 0.05 * (hi - lo) : Math.max(Math.abs(hi) * 0.05, 1e-6);
    if (!fromZero.checked || lo < 0) lo -= pad;
    hi += pad;
    panel.yr = [lo, hi];
    const px = (psi) => box.x0 + ((psi - view[0]) / (view[1] - view[0])) * box.w;
    const py = (v) => box.y1 - ((v - lo) / (hi - lo)) * box.h;
    panel.px = px;
    panel.py = py;
    drawAxes(panel.svg, box, view, panel.yr, px, py);
    panel.series.forEach((s, k) => s.path.setAttribute("d", pathOf(cols[k], px, py, box, s.dots)));
    panel.svg.dataset.psiFrom = view[0];
    panel.svg.dataset.psiTo = view[1];
  }

  function placeMarks() {
    const panel = panels[0], box = panel.box;
    for (const e of events) {
      if (!e) continue;
      const x = panel.px(e.psi);
      if (x < box.x0 - 0.5 || x > box.x1 + 0.5 || !(e.y === e.y)) {
        e.mark.style.display = "none";
        continue;
      }
      const y = Math.max(box.y0 + (e.kind === "rise" ? 10 : 0), Math.min(box.y1 - (e.kind === "rise" ? 0 : 10), panel.py(e.y)));
      e.mark.style.display = "";
      e.mark.setAttribute("transform", "translate(" + x.toFixed(1) + "," + y.toFixed(1) + ")");
    }
  }

  function redraw() {
    for (const p of panels) redrawPanel(p);
    placeMarks();
    placeRing();
  }

  function layout() {
    for (const p of panels) p.box = layoutPanel(p.svg, p.height);
    redraw();
  }

  function setView(a, b) {
    const width = Math.min(full[1] - full[0], Math.max(minWidth, b - a));
    let lo = (a + b) / 2 - width / 2;
    lo = Math.max(full[0], Math.min(full[1] - width, lo));
    view = [lo, lo + width];
    redraw();
  }
  const psiAt = (x) => view[0] + ((x - panels[0].box.x0) / panels[0].box.w) * (view[1] - view[0]);
  const valueAt = (data, psi) => {
    const j = Math.round((psi - p0) * z);
    return j >= 0 && j < n ? data[j] : NaN;
  };

  // The tooltip and highlight of one event.
  let pinned = null, lit = null;
  // The lit mark is drawn once more on top of the others, so that it shows
  // in a crowd; the marks themselves keep their order.
  const ring = svgEl("path", { class: "ring", "pointer-events": "none" }, calcSvg);
  ring.style.display = "none";
  function placeRing() {
    if (!lit || lit.mark.style.display === "none") {
      ring.style.display = "none";
      return;
    }
    ring.setAttribute("d", lit.mark.getAttribute("d"));
    ring.setAttribute("transform", lit.mark.getAttribute("transform"));
    ring.style.display = "";
  }
  function light(e, on) {
    if (!e) return;
    e.mark.classList.toggle("hl", on);
    const row = rowOf(e.i);
    if (row) row.classList.toggle("hl", on);
  }
  function tipOf(e) {
    return (
      "<b>h2 " + escapeText(e.h2) + "</b> &#183; <b>h3 " + escapeText(e.h3) + "</b><br>" +
      "psi " + e.psi.toFixed(3) + "&#176; &#183; " + escapeText(e.side) + " &#183; " + e.kind + "<br>" +
      "strength " + shown(e.strength, 4) + " cps (i_rise " + shown(e.iRise, 4) + ", i_fall " + shown(e.iFall, 4) + ")<br>" +
      "pass " + e.pass + " &#183; &#955; " + e.lambda.toFixed(5) + " &#197; &#183; FWHM " + e.fwhm.toFixed(3) + "&#176;"
    );
  }
  function showEvent(e, ev) {
    if (lit && lit !== e) light(lit, false);
    if (lit !== e) light(e, true);
    lit = e;
    placeRing();
    const r = e.mark.getBoundingClientRect();
    showTip(tipOf(e), ev ? ev.clientX : r.left + r.width / 2, ev ? ev.clientY : r.top + r.height / 2);
  }
  function clearEvent() {
    if (pinned) return;
    if (lit) light(lit, false);
    lit = null;
    placeRing();
    hideTip();
  }
  const marksGroup = document.getElementById("marks");
  marksGroup.addEventListener("pointerover", (ev) => {
    const m = ev.target.closest(".ev");
    if (m && !pinned) showEvent(events[+m.dataset.i], ev);
  });
  marksGroup.addEventListener("pointerout", (ev) => {
    const m = ev.target.closest(".ev");
    if (m && !pinned) clearEvent();
  });

  const readout = document.getElementById("readout");
  for (const panel of panels) {
    attachPointer(panel.svg, {
      box: () => panel.box,
      zoom: (x0, x1) => setView(psiAt(x0), psiAt(x1)),
      pan: (dx) => {
        const d = (dx / panel.box.w) * (view[1] - view[0]);
        setView(view[0] - d, view[1] - d);
      },
      wheel: (x, y, f) => {
        const psi = psiAt(x);
        setView(psi - (psi - view[0]) * f, psi + (view[1] - psi) * f);
      },
      reset: () => setView(full[0], full[1]),
      move: (x, y) => {
        const psi = psiAt(x);
        let text = "psi " + psi.toFixed(4) + "\u00b0   I calculated " + shown(valueAt(calc, psi), 5) + " cps";
        if (meas) text += "   I measured " + shown(valueAt(meas, psi), 5) + " " + D.measUnit;
        if (fit) text += "   I fitted " + shown(valueAt(fit, psi), 5) + " " + D.measUnit;
        readout.textContent = text;
      },
      leave: () => {
        readout.textContent = "\u00a0";
      },
      tap: (x, y, ev, target) => {
        const m = target && target.closest ? target.closest(".ev") : null;
        if (m) {
          const e = events[+m.dataset.i];
          pinned = null;
          showEvent(e, ev);
          pinned = e;
        } else {
          pinned = null;
          clearEvent();
        }
      },
    });
  }
  attachKeys({
    box: () => panels[0].box,
    pan: (dx) => {
      const d = (dx / panels[0].box.w) * (view[1] - view[0]);
      setView(view[0] - d, view[1] - d);
    },
    wheel: (x, y, f) => {
      const psi = psiAt(x);
      setView(psi - (psi - view[0]) * f, psi + (view[1] - psi) * f);
    },
    reset: () => setView(full[0], full[1]),
  });
  document.getElementById("reset").addEventListener("click", () => setView(full[0], full[1]));
  fromZero.addEventListener("change", redraw);

  // The table: sorting, and the mark of the row under the pointer.
  const table = document.getElementById("events");
  sortableTable(table, (i, name) => (name === "i" ? i : events[i][name]));
  if (table) {
    table.tBodies[0].addEventListener("pointerover", (ev) => {
      const row = ev.target.closest("tr");
      if (row && !pinned) {
        const e = events[+row.dataset.i];
        if (lit && lit !== e) light(lit, false);
        if (lit !== e) light(e, true);
        lit = e;
        placeRing();
      }
    });
    table.tBodies[0].addEventListener("pointerleave", () => {
      if (!pinned && lit) {
        light(lit, false);
        lit = null;
        placeRing();
      }
    });
  }

  window.addEventListener("resize", layout);
  layout();
})();
