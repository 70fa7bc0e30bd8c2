"use strict";
// What the psi-scan page and the map page share: the data's decoding, axes
// with round numbers, the panels' layout, the tooltip, and the pointer's
// drag, wheel and double-click on a panel.

const SVG_NS = "http://www.w3.org/2000/svg";  // the XML namespace name of SVG elements

function svgEl(tag, attrs, parent) {
  const e = document.createElementNS(SVG_NS, tag);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (parent) parent.appendChild(e);
  return e;
}

// Little-endian float32 values from base64; NaN stands for "nothing here".
function decodeFloats(text) {
  const bin = atob(text);
  const n = bin.length >> 2;
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
  const view = new DataView(bytes.buffer);
  const out = new Float32Array(n);
  for (let i = 0; i < n; ++i) out[i] = view.getFloat32(4 * i, true);
  return out;
}

// Ticks at round numbers (1, 2 or 5 times a power of ten), about `want` of
// them between lo and hi.
function niceTicks(lo, hi, want) {
  const span = hi - lo;
  if (!(span > 0) || !isFinite(span)) return { step: 1, ticks: [lo] };
  const raw = span / Math.max(1, want);
  const p = Math.pow(10, Math.floor(Math.log10(raw)));
  const r = raw / p;
  const step = (r < 1.5 ? 1 : r < 3.5 ? 2 : r < 7.5 ? 5 : 10) * p;
  const ticks = [];
  for (let k = Math.ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; ++k) ticks.push(k * step);
  return { step: step, ticks: ticks };
}

// A tick's label: as many decimals as its step needs.
function tickLabel(v, step) {
  const a = Math.abs(v);
  if (a !== 0 && (a >= 1e6 || step < 1e-4)) return v.toExponential(Math.max(0, Math.min(6, -Math.floor(Math.log10(step / a)))));
  const d = Math.max(0, Math.min(8, -Math.floor(Math.log10(step) + 1e-9)));
  const s = v.toFixed(d);
  return s === "-" + (0).toFixed(d) ? (0).toFixed(d) : s.replace("-", "\u2212");
}

// A number for the tooltip and the readout: a few significant digits.
function shown(v, digits) {
  if (!isFinite(v)) return "\u2014";
  const a = Math.abs(v);
  if (a !== 0 && (a < 1e-3 || a >= 1e7)) return v.toExponential(digits - 1);
  return Number(v.toPrecision(digits)).toString();
}

// The plot area of a panel of the given height, in its own pixels, with
// room for the tick labels and the axis titles.
function layoutPanel(svg, height) {
  const width = Math.max(320, svg.parentNode.clientWidth);
  svg.setAttribute("width", width);
  svg.setAttribute("height", height);
  svg.setAttribute("viewBox", "0 0 " + width + " " + height);
  const box = { x0: 78, x1: width - 16, y0: 14, y1: height - 46 };
  box.w = box.x1 - box.x0;
  box.h = box.y1 - box.y0;
  for (const r of svg.querySelectorAll("rect.area, rect.cliprect")) {
    r.setAttribute("x", box.x0);
    r.setAttribute("y", box.y0);
    r.setAttribute("width", box.w);
    r.setAttribute("height", box.h);
  }
  const xt = svg.querySelector(".xtitle");
  xt.setAttribute("x", box.x0 + box.w / 2);
  xt.setAttribute("y", height - 8);
  xt.setAttribute("text-anchor", "middle");
  const yt = svg.querySelector(".ytitle");
  yt.setAttribute("transform", "translate(16," + (box.y0 + box.h / 2) + ") rotate(-90)");
  yt.setAttribute("text-anchor", "middle");
  return box;
}

// Numbered ticks and grid lines of both axes; px and py map a value to a pixel.
function drawAxes(svg, box, xr, yr, px, py) {
  const xa = svg.querySelector(".xaxis"), ya = svg.querySelector(".yaxis"), grid = svg.querySelector(".grid");
  xa.textContent = "";
  ya.textContent = "";
  if (grid) grid.textContent = "";
  const xt = niceTicks(xr[0], xr[1], Math.max(2, Math.floor(box.w / 90)));
  for (const v of xt.ticks) {
    const x = px(v);
    if (x < box.x0 - 0.5 || x > box.x1 + 0.5) continue;
    svgEl("line", { x1: x, x2: x, y1: box.y1, y2: box.y1 + 5 }, xa);
    if (grid) svgEl("line", { x1: x, x2: x, y1: box.y0, y2: box.y1 }, grid);
    svgEl("text", { x: x, y: box.y1 + 18, "text-anchor": "middle" }, xa).textContent = tickLabel(v, xt.step);
  }
  const yt = niceTicks(yr[0], yr[1], Math.max(2, Math.floor(box.h / 45)));
  for (const v of yt.ticks) {
    const y = py(v);
    if (y < box.y0 - 0.5 || y > box.y1 + 0.5) continue;
    svgEl("line", { x1: box.x0 - 5, x2: box.x0, y1: y, y2: y }, ya);
    if (grid) svgEl("line", { x1: box.x0, x2: box.x1, y1: y, y2: y }, grid);
    svgEl("text", { x: box.x0 - 8, y: y + 4, "text-anchor": "end" }, ya).textContent = tickLabel(v, yt.step);
  }
}

// The tooltip beside the pointer, kept inside the window.
const tip = document.getElementById("tip");
function showTip(html, clientX, clientY) {
  tip.innerHTML = html;
  tip.hidden = false;
  const w = tip.offsetWidth, h = tip.offsetHeight;
  let x = clientX + 14, y = clientY + 14;
  if (x + w > window.innerWidth - 4) x = clientX - w - 14;
  if (y + h > window.innerHeight - 4) y = clientY - h - 14;
  tip.style.left = Math.max(2, x + window.scrollX) + "px";
  tip.style.top = Math.max(2, y + window.scrollY) + "px";
}
function hideTip() {
  tip.hidden = true;
}

function escapeText(s) {
  return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// The pointer on a panel: a drag selects a range (or a box) to zoom into,
// a shift-drag moves the view, a click without motion is a tap, the wheel
// zooms about the pointer, a double-click restores the whole range.
// h: { box(), zoom(x0, x1, y0, y1), pan(dx, dy), wheel(x, y, factor), reset(),
//      move(x, y, event), leave(), tap(x, y, event), box2d }
function attachPointer(svg, h) {
  const sel = svg.querySelector("rect.select");
  let drag = null;
  const local = (ev) => {
    const r = svg.getBoundingClientRect();
    return { x: ev.clientX - r.left, y: ev.clientY - r.top };
  };
  const inside = (p, b) => p.x >= b.x0 && p.x <= b.x1 && p.y >= b.y0 && p.y <= b.y1;
  svg.addEventListener("pointerdown", (ev) => {
    if (ev.button !== 0) return;
    const p = local(ev), b = h.box();
    if (!inside(p, b)) return;
    drag = { start: p, last: p, pan: ev.shiftKey, moved: false, target: ev.target };
    svg.setPointerCapture(ev.pointerId);
    ev.preventDefault();
  });
  svg.addEventListener("pointermove", (ev) => {
    const p = local(ev), b = h.box();
    if (drag) {
      if (Math.abs(p.x - drag.start.x) + Math.abs(p.y - drag.start.y) > 4) drag.moved = true;
      if (drag.pan) {
        h.pan(p.x - drag.last.x, p.y - drag.last.y);
      } else if (drag.moved) {
        const x0 = Math.max(b.x0, Math.min(drag.start.x, p.x)), x1 = Math.min(b.x1, Math.max(drag.start.x, p.x));
        let y0 = b.y0, y1 = b.y1;
        if (h.box2d) {
          y0 = Math.max(b.y0, Math.min(drag.start.y, p.y));
          y1 = Math.min(b.y1, Math.max(drag.start.y, p.y));
        }
        sel.setAttribute("x", x0);
        sel.setAttribute("y", y0);
        sel.setAttribute("width", Math.max(0, x1 - x0));
        sel.setAttribute("height", Math.max(0, y1 - y0));
        sel.style.display = "block";
      }
      drag.last = p;
    }
    if (inside(p, b)) h.move(p.x, p.y, ev);
    else h.leave();
  });
  const finish = (ev, cancelled) => {
    if (!drag) return;
    const d = drag;
    drag = null;
    sel.style.display = "none";
    if (cancelled) return;
    const p = local(ev), b = h.box();
    if (!d.moved) {
      h.tap(p.x, p.y, ev, d.target);
    } else if (!d.pan) {
      const x0 = Math.max(b.x0, Math.min(d.start.x, p.x)), x1 = Math.min(b.x1, Math.max(d.start.x, p.x));
      let y0 = b.y0, y1 = b.y1;
      if (h.box2d) {
        y0 = Math.max(b.y0, Math.min(d.start.y, p.y));
        y1 = Math.min(b.y1, Math.max(d.start.y, p.y));
      }
      if (x1 - x0 >= 3 && (!h.box2d || y1 - y0 >= 3 || x1 - x0 >= 3)) h.zoom(x0, x1, y0, y1);
    }
  };
  svg.addEventListener("pointerup", (ev) => finish(ev, false));
  svg.addEventListener("pointercancel", (ev) => finish(ev, true));
  svg.addEventListener("pointerleave", () => {
    if (!drag) h.leave();
  });
  svg.addEventListener("dblclick", (ev) => {
    ev.preventDefault();
    h.reset();
  });
  svg.addEventListener("wheel", (ev) => {
    const p = local(ev), b = h.box();
    if (!inside(p, b)) return;
    ev.preventDefault();
    if (ev.shiftKey || Math.abs(ev.deltaX) > Math.abs(ev.deltaY)) {
      h.pan(-(ev.deltaX || ev.deltaY) * 0.5, 0);
    } else {
      h.wheel(p.x, p.y, ev.deltaY > 0 ? 1.25 : 0.8);
    }
  }, { passive: false });
}

// Arrow keys move the view, + and - zoom it (when no text field has the focus).
function attachKeys(h) {
  document.addEventListener("keydown", (ev) => {
    if (ev.target && (ev.target.tagName === "INPUT" || ev.target.tagName === "TEXTAREA")) return;
    const b = h.box();
    if (ev.key === "ArrowLeft") h.pan(b.w * 0.1, 0);
    else if (ev.key === "ArrowRight") h.pan(-b.w * 0.1, 0);
    else if (ev.key === "ArrowUp" && h.box2d) h.pan(0, b.h * 0.1);
    else if (ev.key === "ArrowDown" && h.box2d) h.pan(0, -b.h * 0.1);
    else if (ev.key === "+" || ev.key === "=") h.wheel(b.x0 + b.w / 2, b.y0 + b.h / 2, 0.8);
    else if (ev.key === "-") h.wheel(b.x0 + b.w / 2, b.y0 + b.h / 2, 1.25);
    else if (ev.key === "Escape" || ev.key === "0") h.reset();
    else return;
    ev.preventDefault();
  });
}

// A table whose heads sort its rows: numbers as numbers, index triples
// element by element, words as words.  key(i, name) gives row i's value.
function sortableTable(table, key) {
  if (!table) return;
  const body = table.tBodies[0];
  let current = null, up = true;
  const compare = (a, b) => {
    if (typeof a === "number") return a - b;
    const x = String(a).split(" "), y = String(b).split(" ");
    for (let k = 0; k < Math.max(x.length, y.length); ++k) {
      const u = Number(x[k]), v = Number(y[k]);
      if (isFinite(u) && isFinite(v)) {
        if (u !== v) return u - v;
      } else if (x[k] !== y[k]) {
        return (x[k] || "") < (y[k] || "") ? -1 : 1;
      }
    }
    return 0;
  };
  for (const th of table.tHead.rows[0].cells) {
    th.addEventListener("click", () => {
      const name = th.dataset.key;
      up = current === name ? !up : true;
      current = name;
      for (const other of table.tHead.rows[0].cells) other.classList.remove("up", "down");
      th.classList.add(up ? "up" : "down");
      const rows = Array.from(body.rows);
      rows.sort((r, s) => {
        const c = compare(key(+r.dataset.i, name), key(+s.dataset.i, name));
        return (up ? c : -c) || +r.dataset.i - +s.dataset.i;
      });
      for (const r of rows) body.appendChild(r);
    });
  }
}
