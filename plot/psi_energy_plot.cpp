// Placeholder until the page is drawn.
#include "plot/psi_energy_plot.h"

namespace korva {

void draw_psi_energy_map(plot_file& p, const psi_energy_plot_input&, const clock_reading&) {
  begin_page(p);
  end_page(p);
}

}  // namespace korva
