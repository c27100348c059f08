#include "label_room.h"

#include <gtk/gtk.h>

namespace {

// Themes pad a button for a label it sizes itself to (Adwaita: 4 px above
// and below, 8 px either side, at least 24 px high); ours are 22 px high and
// as wide as their label. The semi-condensed face lets the longest Russian
// label ("Выбрать прошивку", 120 px wide at 9 pt in DejaVu Sans) fit its 120 px
// button at a readable size. A theme's check box puts 4 px either side of
// its 14 px box and beside its label; ours is 103 x 18 for "Отладка данных"
// (87 px at 8 pt semi-condensed), so its box is 12 px and 2 px from the
// label. The rules go to these controls' own style contexts only, so no
// other widget and no other program sees them.
const char kNarrowClass[] = "pelk-narrow";
const char kNarrowCss[] =
    "button.pelk-narrow { padding: 0 2px; min-height: 0; min-width: 0; }\n"
    "checkbutton.pelk-narrow { padding: 0; }\n"
    "checkbutton.pelk-narrow check { margin: 0 2px 0 0; min-width: 12px; min-height: 12px; }\n"
    "label.pelk-narrow { font-stretch: semi-condensed; margin: 0; }\n"
    "entry.pelk-narrow { padding: 0 2px; min-height: 0; }\n";

GtkStyleProvider *NarrowProvider() {
  static GtkCssProvider *const provider = [] {
    GtkCssProvider *css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kNarrowCss, -1, nullptr);
    return css;
  }();
  return GTK_STYLE_PROVIDER(provider);
}

void AddNarrowStyle(GtkWidget *widget) {
  GtkStyleContext *context = gtk_widget_get_style_context(widget);
  gtk_style_context_add_class(context, kNarrowClass);
  // Above wxWidgets' own rules for a control's font, which it gives the
  // button's label too, and which name the normal stretch.
  gtk_style_context_add_provider(context, NarrowProvider(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

// A button makes a new label each time its text changes.
void OnChildAdded(GtkContainer * /*button*/, GtkWidget *child, gpointer /*data*/) { AddNarrowStyle(child); }

}  // namespace

void NarrowPadding(wxWindow *control) {
  GtkWidget *widget = control->GetHandle();
  AddNarrowStyle(widget);
  if (GTK_IS_BUTTON(widget)) {
    if (GtkWidget *label = gtk_bin_get_child(GTK_BIN(widget))) AddNarrowStyle(label);
    g_signal_connect(widget, "add", G_CALLBACK(OnChildAdded), nullptr);
  }
  control->InvalidateBestSize();
}

wxSize SizeShowingLabel(wxWindow *control) {
  // GTK takes a new font into its sizes when it next lays the window out,
  // after the event loop has run; the font is being chosen before that.
  // Rebuilding the style now (the label's too) makes the sizes follow it.
  GtkWidget *widget = control->GetHandle();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (GTK_IS_BIN(widget) && gtk_bin_get_child(GTK_BIN(widget)) != nullptr) {
    gtk_style_context_invalidate(gtk_widget_get_style_context(gtk_bin_get_child(GTK_BIN(widget))));
  }
  gtk_style_context_invalidate(gtk_widget_get_style_context(widget));
  G_GNUC_END_IGNORE_DEPRECATIONS
  // GTK sizes a hidden widget at 0 x 0, and the full layout's controls are
  // hidden while their font is chosen. Shown for the measurement only, and
  // kept from being mapped meanwhile, so nothing draws it.
  const bool hidden = !gtk_widget_get_visible(widget);
  const bool childVisible = gtk_widget_get_child_visible(widget);
  if (hidden) {
    gtk_widget_set_child_visible(widget, FALSE);
    gtk_widget_set_visible(widget, TRUE);
  }
  // A GTK label is never shortened: its minimum is the whole text.
  GtkRequisition minimum{};
  gtk_widget_get_preferred_size(widget, &minimum, nullptr);
  if (hidden) {
    gtk_widget_set_visible(widget, FALSE);
    gtk_widget_set_child_visible(widget, childVisible);
  }
  return wxSize(minimum.width, minimum.height);
}
