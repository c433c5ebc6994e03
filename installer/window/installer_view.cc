/*
 * Builds the widget tree of the installer's content once and afterwards changes only its texts,
 * visibility and progress. Header, text column and button column are overlay layers on a plain
 * background. show() gets the wording from textsFor() and wires both buttons, whose presses go out
 * as a ButtonAction through perform_ and do not touch the model here.
 */
#include "installer/window/installer_view.h"

namespace NuvInstaller {
namespace {

// The selectors start at the class the root carries, because the provider serves the whole display
// and would otherwise restyle other widgets.
constexpr const char* kViewStyles = R"CSS(
.installer { background: rgb(20, 20, 20); color: white; }
.installer .name { font-size: 19px; font-weight: 600; }
.installer .title { font-size: 22px; font-weight: 600; }
.installer .detail { font-size: 13px; font-weight: 400; color: rgba(255, 255, 255, 0.6); }
.installer progressbar > trough { min-height: 4px; border: none; background: rgba(255, 255, 255, 0.2); border-radius: 2px; }
.installer progressbar > trough > progress { min-height: 4px; background: white; border-radius: 2px; }
)CSS";

// Justify centres the lines of a wrapped text against each other, xalign centres the block in the
// label; a long detail needs both.
GtkWidget* Label(const char* css_class) {
  GtkWidget* label = gtk_label_new("");
  gtk_widget_add_css_class(label, css_class);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.5);
  return label;
}

// A layer of the view: centred, at a distance from the top or the bottom.
void Place(GtkWidget* layer, GtkAlign align, int margin) {
  gtk_widget_set_halign(layer, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(layer, align);
  if (align == GTK_ALIGN_START) gtk_widget_set_margin_top(layer, margin);
  if (align == GTK_ALIGN_END) gtk_widget_set_margin_bottom(layer, margin);
}

}  // namespace

// The flag makes later views skip the work. GTK must have opened its display before the first
// call, as the provider is attached to the default one.
void installInstallerStyles() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  std::string styles = std::string(kViewStyles) + buttonStyles();
  gtk_css_provider_load_from_data(provider, styles.c_str(), -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display holds its own reference, so this one can go.
  g_object_unref(provider);
}

InstallerView::InstallerView(std::shared_ptr<Installer> installer,
                             const std::filesystem::path& mark,
                             std::function<void(ButtonAction)> perform)
    : installer_(std::move(installer)), perform_(std::move(perform)) {
  installInstallerStyles();
  root_ = gtk_overlay_new();
  gtk_widget_add_css_class(root_, "installer");
  gtk_widget_set_size_request(root_, 520, 340);
  // The background fills the frame; the layers lie on it.
  GtkWidget* background = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(background, TRUE);
  gtk_widget_set_vexpand(background, TRUE);
  gtk_overlay_set_child(GTK_OVERLAY(root_), background);

  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  // With the error code a failed lookup does not throw; the header then shows the name alone.
  std::error_code ec;
  if (std::filesystem::exists(mark, ec)) {
    GtkWidget* picture = gtk_picture_new_for_filename(mark.c_str());
    // Without this a large image would claim its own size instead of the 26 × 26 asked for below.
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    gtk_widget_set_size_request(picture, 26, 26);
    gtk_widget_set_valign(picture, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(header), picture);
  }
  GtkWidget* name = gtk_label_new("Nuv");
  gtk_widget_add_css_class(name, "name");
  gtk_widget_set_valign(name, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(header), name);
  Place(header, GTK_ALIGN_START, 34);
  gtk_overlay_add_overlay(GTK_OVERLAY(root_), header);

  GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  title_ = Label("title");
  detail_ = Label("detail");
  // A natural width of one character leaves the 360 points of the size request to decide where
  // lines break, so a long detail grows downward and not sideways.
  gtk_label_set_max_width_chars(GTK_LABEL(detail_), 1);
  gtk_widget_set_size_request(detail_, 360, -1);
  progress_ = gtk_progress_bar_new();
  gtk_widget_set_size_request(progress_, 160, -1);
  gtk_widget_set_halign(progress_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(progress_, 8);
  gtk_box_append(GTK_BOX(text), title_);
  gtk_box_append(GTK_BOX(text), detail_);
  gtk_box_append(GTK_BOX(text), progress_);
  Place(text, GTK_ALIGN_START, 104);
  gtk_overlay_add_overlay(GTK_OVERLAY(root_), text);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_box_append(GTK_BOX(buttons), primary_.widget());
  gtk_box_append(GTK_BOX(buttons), secondary_.widget());
  // Measured from the bottom: when the quiet button is hidden, the pill moves down into its place.
  Place(buttons, GTK_ALIGN_END, 30);
  gtk_overlay_add_overlay(GTK_OVERLAY(root_), buttons);

  show(installer_->scene());
  showProgress(installer_->progress());
}

void InstallerView::show(const Installer::Scene& scene) {
  SceneTexts texts = textsFor(scene);
  gtk_label_set_text(GTK_LABEL(title_), texts.title.c_str());
  gtk_label_set_text(GTK_LABEL(detail_), texts.detail.c_str());
  gtk_widget_set_visible(progress_, texts.showsProgress);
  auto wire = [this](SceneButton& button, const std::optional<ButtonText>& text) {
    // Hiding also drops the stored action, so a key cannot run the one of the scene before.
    if (!text) {
      button.hide();
      return;
    }
    // Copied out because `text` refers into `texts`, which ends with show(), while the button
    // keeps the callback.
    ButtonAction action = text->action;
    button.set(text->title, [this, action] { perform_(action); });
  };
  wire(primary_, texts.primary);
  wire(secondary_, texts.secondary);
}

// Takes a fraction from 0 to 1; 0.5 fills 80 of the bar's 160 points. Visibility is left to
// show().
void InstallerView::showProgress(double progress) {
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), progress);
}

}  // namespace NuvInstaller
