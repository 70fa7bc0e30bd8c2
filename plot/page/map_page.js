// The psi-energy map page: the traces and windows are drawn in psi and
// energy as they are; one transform places them for the view, so that zoom
// and pan redraw only the axes.  Under the pointer: its psi and energy, and
// the trace nearest to it with its indices.
(function () {
  const D = JSON.parse(document.getElementById("data").textContent);
  const svg = document.getElementById("map");
  const dataGroup = svg.querySelector("g.data");
  const pad = (a, b) => (b > a ? [a, b] : [a - 0.5, b + 0.5]);
  const full = { x: pad(D.psiFrom, D.psiTo), y: pad(D.eFrom, D.eTo) };
  let view = { x: full.x.slice(), y: full.y.slice() };
  let box = null;

  // The traces with their points; the stronger, the wider the line.
  const traces = [];
  let sMin = Infinity, sMax = -Infinity;
  for (const t of svg.querySelectorAll("#traces .tr")) {
    const xs = [], ys = [];
    for (const pair of (t.getAttribute("points") || "").trim().split(/\s+/)) {
      const c = pair.indexOf(",");
      if (c < 0) continue;
      xs.push(+pair.slice(0, c));
      ys.push(+pair.slice(c + 1));
    }
    const s = +t.dataset.strength;
    if (s > 0) {
      sMin = Math.min(sMin, s);
      sMax = Math.max(sMax, s);
    }
    traces.push({ el: t, xs: xs, ys: ys, h2: t.dataset.h2, h3: t.dataset.h3, side: t.dataset.side, kind: t.dataset.kind, strength: s });
  }
  for (const t of traces) {
    const f = sMax > sMin && t.strength > 0 ? Math.log(t.strength / sMin) / Math.log(sMax / sMin) : 0.5;
    t.el.style.strokeWidth = (0.7 + 2.3 * f).toFixed(2) + "px";
  }

  const px = (psi) => box.x0 + ((psi - view.x[0]) / (view.x[1] - view.x[0])) * box.w;
  const py = (e) => box.y1 - ((e - view.y[0]) / (view.y[1] - view.y[0])) * box.h;
  const psiAt = (x) => view.x[0] + ((x - box.x0) / box.w) * (view.x[1] - view.x[0]);
  const eAt = (y) => view.y[0] + ((box.y1 - y) / box.h) * (view.y[1] - view.y[0]);

  function redraw() {
    const sx = box.w / (view.x[1] - view.x[0]), sy = box.h / (view.y[1] - view.y[0]);
    dataGroup.setAttribute("transform", "matrix(" + [sx, 0, 0, -sy, box.x0 - view.x[0] * sx, box.y1 + view.y[0] * sy].join(" ") + ")");
    drawAxes(svg, box, view.x, view.y, px, py);
    svg.dataset.psiFrom = view.x[0];
    svg.dataset.psiTo = view.x[1];
    svg.dataset.energyFrom = view.y[0];
    svg.dataset.energyTo = view.y[1];
    placeRing();
  }
  function layout() {
    box = layoutPanel(svg, Math.max(420, Math.min(720, Math.round(window.innerHeight * 0.72))));
    redraw();
  }

  function clampRange(r, whole) {
    const width = Math.min(whole[1] - whole[0], Math.max((whole[1] - whole[0]) * 1e-5, r[1] - r[0]));
    const lo = Math.max(whole[0], Math.min(whole[1] - width, (r[0] + r[1]) / 2 - width / 2));
    return [lo, lo + width];
  }
  function setView(x, y) {
    view = { x: clampRange(x, full.x), y: clampRange(y, full.y) };
    redraw();
  }

  // The trace nearest the pointer, within 8 pixels of one of its segments.
  function nearest(x, y) {
    let best = null, bestD = 64;
    for (const t of traces) {
      let ax = px(t.xs[0]), ay = py(t.ys[0]);
      if (t.xs.length === 1) {
        const d = (ax - x) * (ax - x) + (ay - y) * (ay - y);
        if (d < bestD) {
          bestD = d;
          best = { t: t, k: 0 };
        }
      }
      for (let k = 1; k < t.xs.length; ++k) {
        const bx = px(t.xs[k]), by = py(t.ys[k]);
        const dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
        const u = l2 > 0 ? Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / l2)) : 0;
        const cx = ax + u * dx - x, cy = ay + u * dy - y, d = cx * cx + cy * cy;
        if (d < bestD || (d === bestD && best && t.strength > best.t.strength)) {
          bestD = d;
          best = { t: t, k: u < 0.5 ? k - 1 : k };
        }
        ax = bx;
        ay = by;
      }
    }
    return best;
  }

  const ring = svgEl("polyline", { class: "tr hl", "pointer-events": "none" }, dataGroup);
  ring.style.strokeWidth = "4px";
  ring.style.display = "none";
  let lit = null, pinned = false;
  function placeRing() {
    if (!lit) {
      ring.style.display = "none";
      return;
    }
    ring.setAttribute("points", lit.t.el.getAttribute("points"));
    ring.style.display = "";
  }
  const unit = D.unit;
  function tipOf(hit) {
    const t = hit.t;
    const e0 = Math.min(...t.ys), e1 = Math.max(...t.ys);
    return (
      "<b>h2 " + escapeText(t.h2) + "</b> &#183; <b>h3 " + escapeText(t.h3) + "</b><br>" +
      escapeText(t.side) + " &#183; " + t.kind + " &#183; strongest " + shown(t.strength, 4) + " cps<br>" +
      "here: psi " + t.xs[hit.k].toFixed(3) + "&#176; at " + shown(t.ys[hit.k], 6) + " " + unit + "<br>" +
      "the trace: " + shown(e0, 6) + " to " + shown(e1, 6) + " " + unit
    );
  }
  function show(hit, ev) {
    lit = hit;
    placeRing();
    showTip(tipOf(hit), ev.clientX, ev.clientY);
  }
  function clear() {
    lit = null;
    placeRing();
    hideTip();
  }

  const readout = document.getElementById("readout");
  let pending = null;
  const h = {
    box2d: true,
    box: () => box,
    zoom: (x0, x1, y0, y1) => setView([psiAt(x0), psiAt(x1)], y1 - y0 >= 3 ? [eAt(y1), eAt(y0)] : view.y),
    pan: (dx, dy) => {
      const ddx = (dx / box.w) * (view.x[1] - view.x[0]), ddy = (dy / box.h) * (view.y[1] - view.y[0]);
      setView([view.x[0] - ddx, view.x[1] - ddx], [view.y[0] + ddy, view.y[1] + ddy]);
    },
    wheel: (x, y, f) => {
      const a = psiAt(x), b = eAt(y);
      setView([a - (a - view.x[0]) * f, a + (view.x[1] - a) * f], [b - (b - view.y[0]) * f, b + (view.y[1] - b) * f]);
    },
    reset: () => setView(full.x, full.y),
    move: (x, y, ev) => {
      readout.textContent = "psi " + psiAt(x).toFixed(3) + "\u00b0   E " + shown(eAt(y), 6) + " " + unit;
      if (pinned) return;
      // One search per frame, however fast the pointer moves.
      const first = pending === null;
      pending = { x: x, y: y, cx: ev.clientX, cy: ev.clientY };
      if (!first) return;
      requestAnimationFrame(() => {
        const p = pending;
        pending = null;
        const hit = nearest(p.x, p.y);
        if (hit) show(hit, { clientX: p.cx, clientY: p.cy });
        else clear();
      });
    },
    leave: () => {
      readout.textContent = "\u00a0";
      if (!pinned) clear();
    },
    tap: (x, y, ev) => {
      const hit = nearest(x, y);
      pinned = false;
      if (hit) {
        show(hit, ev);
        pinned = true;
      } else {
        clear();
      }
    },
  };
  attachPointer(svg, h);
  attachKeys(h);
  document.getElementById("reset").addEventListener("click", h.reset);
  window.addEventListener("resize", layout);
  layout();
})();
