// Pen-plotter style drawing primitives that write a PostScript page as plain
// text lines into the job's plot file.  Positions and sizes are in
// centimetres of the drawing; every line is written at once.  The only state
// is that of the PostScript interpreter (colour, dash, font, line width,
// translation).  With no plot file open the primitives write nothing.
#pragma once

#include <cstdio>
#include <functional>
#include <ostream>
#include <span>
#include <string_view>

#include "base/psi_scan.h"
#include "base/units.h"

namespace korva {

// Points per centimetre.
constexpr float pt_per_cm = 28.34645f;

// The open plot file, and the listing for the one message a primitive
// writes there.
struct plot_file {
  std::FILE* file = nullptr;
  std::ostream* listing = nullptr;
};

// Prolog: "%!", the procedures m l s st rl, and the landscape page setup.
void begin_page(plot_file& p);

// What the pen does at a point; the values are the pen plotter's codes.
enum class pen_action : int32 {
  draw = 2,  // draws a line from the current point and strokes it
  move = 3,  // moves without drawing
};
void pen(plot_file& p, float x, float y, pen_action action);

// Ends the page and the file; nothing is written after it.
void end_page(plot_file& p);

// The first count characters of text at (x, y), turned by angle when > 0.
void text(plot_file& p, float x, float y, float height, std::string_view s, float angle, int32 count);

// value at (x, y): form w*10+d gives Fw.d, form <= 0 the nearest integer.
void number(plot_file& p, float x, float y, float height, float value, float angle, int32 form);

// Colours of the pen, numbered as the pen plotter numbers them.
enum class pen_colour : int32 {
  black = 0,
  red = 1,
  green = 2,
  blue = 3,
};
void colour(plot_file& p, pen_colour c);

// Outline of the rectangle xmin..xmax, ymin..ymax; line width 0.5 from here on.
void frame(plot_file& p, float xmin, float xmax, float ymin, float ymax);

// Height in cm of a curve value.  The curves scale a profile point by point
// with it, so a drawing needs no scaled copy of a long profile.
using curve_height = std::function<float(float)>;

// Polyline through (1 + (i-1)*dx, height(y(i))), i = 1..n; without a
// height the values are heights already.
void profile_curve(plot_file& p, float dx, std::span<const float> y, int32 n, const curve_height& height = {});

// The same moved by shift steps, skipping heights at the missing mark 1.0e20.
void shifted_curve(plot_file& p, float dx, std::span<const float> y, int32 shift, int32 n,
                   const curve_height& height = {});

// Polyline through (x(i), y(i)), split once where x jumps by more than 0.8*dx.
void event_curve(plot_file& p, std::span<const float> x, std::span<const float> y, float dx, int32 n);

// Horizontal axis with its label, 21 ticks 1 cm apart and values every 5 cm.
void psi_axis(plot_file& p, float x0, float y0, std::string_view label, int32 count, float length, float angle,
          float first, float step);

// Dash patterns of lines, numbered as the pen plotter numbers them.
enum class dash_pattern : int32 {
  solid = 0,
  long_dashes = 1,
  short_dashes = 2,
  dash_dot = 3,
};
void dash(plot_file& p, dash_pattern d);

// Font of the given name (20 characters) and size in cm.
void font(plot_file& p, float size, std::string_view name);

// Moves the origin by (x, y).
void translate(plot_file& p, float x, float y);

// Polyline through (x(i), y(i)), cm, as one path: a move, the lines, one
// stroke.  The caller hands in no repeated points.
void polyline(plot_file& p, std::span<const float> x, std::span<const float> y);

// Colour of the pen by its red, green and blue shares, 0..1.
void rgb_colour(plot_file& p, float red, float green, float blue);

// Width in points of the lines stroked from here on.
void line_width(plot_file& p, float points);

// Round ends and joins for the lines stroked from here on: a thick curve
// turning sharply shows no spikes.
void round_lines(plot_file& p);

// The rectangle xmin..xmax, ymin..ymax filled in the current colour.  Its
// corners are rounded to the 0.1 pt the page is written in, so boxes that
// share an edge on the drawing share it on the page.
void filled_box(plot_file& p, float xmin, float xmax, float ymin, float ymax);

// Everything drawn up to end_clip is cut off at the rectangle
// xmin..xmax, ymin..ymax (the ink of wide lines, too), its corners rounded
// as for filled_box; end_clip also gives back the colour and line width of
// before.
void clip_to_box(plot_file& p, float xmin, float xmax, float ymin, float ymax);
void end_clip(plot_file& p);

// A comment line "% s": names the parts of a page for whoever reads the file.
void comment(plot_file& p, std::string_view s);

}  // namespace korva
