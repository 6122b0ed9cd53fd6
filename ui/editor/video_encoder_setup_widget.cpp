/*
 * Builds the MPEG video encoder setup dialog as Qt widgets over a CVideoEncoderSetupDlg model,
 * which holds every value and rule. The constructor lays out the widgets. It then wires each one
 * so that a user action calls one model setter, after which refresh() rewrites every widget from
 * the model. While refresh() writes, it sets filling_, and the act wrapper drops any signal raised
 * during that time, so the dialog's own writes never reach the model again. The Field Order button
 * runs a nested dialog over a separate model and copies its value back only when that dialog is
 * accepted.
 */
#include "ui/editor/video_encoder_setup_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/shell/small_dialogs.h"
#include "ui/shell/small_dialogs.h"

namespace {

// Sets the Qt object name from a Latin-1 id and returns the same widget, so a widget can be
// created, named and stored in one expression. The ids are used as given.
template <class W>
W* named(W* w, const char* id) {
  w->setObjectName(QString::fromLatin1(id));
  return w;
}

}  // namespace

VideoEncoderSetupWidget::VideoEncoderSetupWidget(CVideoEncoderSetupDlg* model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("d107"));
  setWindowTitle(QStringLiteral(" MPEG Video Encoder Setup"));
  load_ = named(new QPushButton(this), "c1086");
  clips_ = named(new QComboBox(this), "c1085");
  // The clip combo is filled once, here, from clip_entries, so combo position k stands for
  // clip_entries[k]. Both choose_clip and refresh's clip_entry work with that position, not with
  // the clip index. Labels count clips from one: clip index 0 with file a.mpg shows as "1: a.mpg".
  for (int index : model_->clip_entries) {
    const Clip& c = model_->edited.clips[size_t(index)];
    clips_->addItem(QStringLiteral("%1: %2").arg(index + 1).arg(QString::fromStdString(c.file_name)));
  }
  reset_ = named(new QPushButton(QStringLiteral("Reset"), this), "c1102");
  auto* input_row = new QHBoxLayout;
  input_row->addWidget(load_);
  input_row->addWidget(clips_, 1);
  input_row->addWidget(reset_);

  auto* params = new QGroupBox(QStringLiteral("Encoder Parameters"), this);
  auto* grid = new QGridLayout(params);
  gop_n_ = named(new QComboBox(params), "c1090");
  // Item k holds GOP size k+1, so the handler adds one and refresh subtracts one. For example, a
  // gop_size of 15 is shown at index 14.
  for (int n = 1; n <= 30; ++n) gop_n_->addItem(QString::number(n));
  gop_m_ = named(new QComboBox(params), "c1105");
  // The item index equals the sub-GOP value 0 to 5, so the index is passed to the model and shown
  // unchanged.
  for (int m = 0; m <= 5; ++m) gop_m_->addItem(QString::number(m));
  grid->addWidget(new QLabel(QStringLiteral("GOP Size"), params), 0, 0);
  grid->addWidget(gop_n_, 0, 1);
  grid->addWidget(gop_m_, 0, 2);
  mpeg1_ = named(new QRadioButton(QStringLiteral("MPEG-1"), params), "c1098");
  mpeg2_ = named(new QRadioButton(QStringLiteral("MPEG-2"), params), "c1099");
  grid->addWidget(new QLabel(QStringLiteral("Format"), params), 1, 0);
  grid->addWidget(mpeg1_, 1, 1);
  grid->addWidget(mpeg2_, 1, 2);
  width_ = named(new QLineEdit(params), "c1107");
  height_ = named(new QLineEdit(params), "c1091");
  grid->addWidget(new QLabel(QStringLiteral("Size (pixels)"), params), 2, 0);
  grid->addWidget(width_, 2, 1);
  grid->addWidget(height_, 2, 2);
  rates_ = named(new QComboBox(params), "c1100");
  // The rates are listed in kVideoRateTexts order, and refresh selects one by the model's
  // rate_index, so the two orders must match.
  for (const char* t : kVideoRateTexts) rates_->addItem(QString::fromLatin1(t));
  grid->addWidget(new QLabel(QStringLiteral("Frame Rate"), params), 3, 0);
  grid->addWidget(rates_, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("frame/sec"), params), 3, 2);

  auto* control = new QGroupBox(QStringLiteral("Bit Rate Control"), params);
  auto* cgrid = new QGridLayout(control);
  cbr_ = named(new QRadioButton(QStringLiteral("constant bit rate (bits/second)"), control), "c1088");
  bit_rate_ = named(new QLineEdit(control), "c1084");
  vbr_ = named(new QRadioButton(QStringLiteral("constant quality (variable bit rate)"), control), "c1087");
  quality_ = named(new QSlider(Qt::Horizontal, control), "c1101");
  // The slider value 1 to 21 goes straight to move_slider and comes back from m.slider. The labels
  // placed around it put "high" at the left end and "low" at the right end.
  quality_->setRange(1, 21);
  quality_->setPageStep(1);
  quality_->setTickInterval(2);
  quality_->setTickPosition(QSlider::TicksBelow);
  max_rate_ = named(new QLineEdit(control), "c1094");
  cgrid->addWidget(cbr_, 0, 0, 1, 3);
  cgrid->addWidget(bit_rate_, 0, 3);
  cgrid->addWidget(vbr_, 1, 0, 1, 4);
  cgrid->addWidget(new QLabel(QStringLiteral("high"), control), 2, 0);
  cgrid->addWidget(quality_, 2, 1);
  cgrid->addWidget(new QLabel(QStringLiteral("low"), control), 2, 2);
  cgrid->addWidget(new QLabel(QStringLiteral("max bit rate"), control), 3, 0);
  cgrid->addWidget(max_rate_, 3, 3);
  grid->addWidget(control, 4, 0, 1, 3);

  auto* search = new QGroupBox(QStringLiteral("Motion Estimation Search"), params);
  auto* sgrid = new QGridLayout(search);
  algorithm_ = named(new QComboBox(search), "c1095");
  // The algorithm's index in this list is the value stored in me[2].
  for (const char* t : kVideoAlgorithmTexts) algorithm_->addItem(QString::fromLatin1(t));
  h_distance_ = named(new QLineEdit(search), "c1096");
  v_distance_ = named(new QLineEdit(search), "c1097");
  sgrid->addWidget(new QLabel(QStringLiteral("algorithm"), search), 0, 0);
  sgrid->addWidget(algorithm_, 0, 1, 1, 2);
  sgrid->addWidget(new QLabel(QStringLiteral("distance (pixels/frame)"), search), 1, 0);
  sgrid->addWidget(h_distance_, 1, 1);
  sgrid->addWidget(v_distance_, 1, 2);
  grid->addWidget(search, 5, 0, 1, 3);

  auto* filter = new QGroupBox(QStringLiteral("Filter"), params);
  auto* frow = new QVBoxLayout(filter);
  // The texts, the ids and the filters_ slots line up by position. Slot i is toggled through
  // toggle_filter(i) and shown from m.filters[i]. kFilterEnabled[i] decides, once and here only,
  // whether the box can be clicked.
  const char* filter_texts[4] = {"temporal noise reduction", "adaptive de-interlacing", "scene-change detection",
                                 "inverse telecine "};
  const char* filter_ids[4] = {"c1106", "c1089", "c1103", "c1093"};
  for (int i = 0; i < 4; ++i) {
    filters_[i] = named(new QCheckBox(QString::fromLatin1(filter_texts[i]), filter), filter_ids[i]);
    filters_[i]->setEnabled(CVideoEncoderSetupDlg::kFilterEnabled[i]);
    frow->addWidget(filters_[i]);
  }
  grid->addWidget(filter, 6, 0, 1, 3);

  vcd_ = named(new QCheckBox(QStringLiteral("Video-CD"), this), "c1104");
  svcd_ = named(new QCheckBox(QStringLiteral("SVCD"), this), "c1388");
  dvd_ = named(new QCheckBox(QStringLiteral("DVD"), this), "c1108");
  aspects_ = named(new QComboBox(this), "c1389");
  // The aspect combo starts empty; refresh fills it from the model's aspect_entries.
  aspects_->setToolTip(QStringLiteral("Aspect ratio of the output (none chosen: the input's)"));
  auto* targets = new QHBoxLayout;
  targets->addWidget(vcd_);
  targets->addWidget(svcd_);
  targets->addWidget(aspects_);
  targets->addWidget(dvd_);
  auto* display = new QGroupBox(QStringLiteral("Display"), this);
  auto* drow = new QHBoxLayout(display);
  field_order_ = named(new QPushButton(QStringLiteral("Field Order"), display), "c1403");
  fixed_ = named(new QCheckBox(display), "c1405");
  drow->addWidget(field_order_);
  drow->addWidget(fixed_);

  auto* ok = named(new QPushButton(QStringLiteral("OK"), this), "c1");
  ok->setDefault(true);
  auto* cancel = named(new QPushButton(QStringLiteral("Cancel"), this), "c2");
  auto* help = named(new QPushButton(QStringLiteral("Help"), this), "c9");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {ok, cancel, help}) buttons->addWidget(b);
  auto* all = new QVBoxLayout(this);
  all->addLayout(input_row);
  all->addWidget(params);
  all->addLayout(targets);
  all->addWidget(display);
  all->addLayout(buttons);

  // Wraps a model action for any signal. The variadic inner lambda accepts and ignores whatever
  // arguments the signal carries. It skips the action while refresh is writing (filling_). After
  // the action, it rewrites every widget, so the side effects of one setter, such as enabling the
  // bit-rate field, show at once.
  auto act = [this](auto f) {
    return [this, f](auto&&...) {
      if (filling_) return;
      f();
      refresh();
    };
  };
  // Reads an edit's text as an integer after trimming spaces. Text that is not an integer gives 0,
  // and that 0 is passed on to the setter.
  auto number = [](QLineEdit* e) { return e->text().trimmed().toInt(); };
  // activated fires only on a user's choice, not on refresh's setCurrentIndex, so the combos need
  // no extra guard against their own updates.
  connect(clips_, &QComboBox::activated, this, act([this] { model_->choose_clip(clips_->currentIndex()); }));
  // Load sends the clip currently shown to choose_clip, the same call the combo makes, so the
  // shown clip can be chosen again without picking another entry.
  connect(load_, &QPushButton::clicked, this, act([this] { model_->choose_clip(clips_->currentIndex()); }));
  connect(reset_, &QPushButton::clicked, this, act([this] { model_->reset(); }));
  connect(gop_n_, &QComboBox::activated, this, act([this] { model_->set_gop_n(gop_n_->currentIndex() + 1); }));
  connect(gop_m_, &QComboBox::activated, this, act([this] { model_->set_gop_m(gop_m_->currentIndex()); }));
  connect(mpeg1_, &QRadioButton::clicked, this, act([this] { model_->set_mpeg2(false); }));
  connect(mpeg2_, &QRadioButton::clicked, this, act([this] { model_->set_mpeg2(true); }));
  // editingFinished fires on Return or when focus leaves the field. The refresh that follows
  // writes back whatever value the model kept, so a rejected or adjusted number is replaced at
  // once.
  connect(width_, &QLineEdit::editingFinished, this, act([=, this] { model_->set_width(number(width_)); }));
  connect(height_, &QLineEdit::editingFinished, this, act([=, this] { model_->set_height(number(height_)); }));
  connect(rates_, &QComboBox::activated, this, act([this] { model_->choose_rate(rates_->currentIndex()); }));
  connect(cbr_, &QRadioButton::clicked, this, act([this] { model_->set_constant_quality(false); }));
  connect(vbr_, &QRadioButton::clicked, this, act([this] { model_->set_constant_quality(true); }));
  connect(bit_rate_, &QLineEdit::editingFinished, this, act([=, this] { model_->set_bit_rate(number(bit_rate_)); }));
  connect(max_rate_, &QLineEdit::editingFinished, this,
          act([=, this] { model_->set_max_bit_rate(number(max_rate_)); }));
  // valueChanged also fires on refresh's own setValue. Without the filling_ check in act, each
  // refresh would call move_slider with the value it had just shown.
  connect(quality_, &QSlider::valueChanged, this, act([this] { model_->move_slider(quality_->value()); }));
  connect(algorithm_, &QComboBox::activated, this, act([this] { model_->set_algorithm(algorithm_->currentIndex()); }));
  // One handler serves both fields: finishing either one sends both current values to
  // set_distances, including the other field as it stands.
  auto distances = act([=, this] { model_->set_distances(number(h_distance_), number(v_distance_)); });
  connect(h_distance_, &QLineEdit::editingFinished, this, distances);
  connect(v_distance_, &QLineEdit::editingFinished, this, distances);
  for (int i = 0; i < 4; ++i)
    connect(filters_[i], &QCheckBox::clicked, this, act([this, i] { model_->toggle_filter(i); }));
  connect(vcd_, &QCheckBox::clicked, this, act([this] { model_->check_vcd(); }));
  connect(svcd_, &QCheckBox::clicked, this, act([this] { model_->check_svcd(); }));
  connect(dvd_, &QCheckBox::clicked, this, act([this] { model_->check_dvd(); }));
  connect(aspects_, &QComboBox::activated, this, act([this] { model_->choose_aspect(aspects_->currentIndex()); }));
  connect(fixed_, &QCheckBox::clicked, this, act([this] { model_->toggle_fixed(); }));
  // This handler is not wrapped in act. It runs a modal FieldOrderDialog over a CFieldOrderDlg
  // seeded from edited.reserved, passes order.value to the model only on acceptance, and refreshes
  // in either case.
  connect(field_order_, &QPushButton::clicked, this, [this] {
    CFieldOrderDlg order(model_->edited.reserved);
    FieldOrderDialog d(&order, this);
    if (d.exec() == QDialog::Accepted) model_->set_field_order(order.value);
    refresh();
  });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Fills every widget from the model before the dialog is shown; the signals this raises are
  // ignored through filling_.
  refresh();
}

// Writes every widget from the model with filling_ set, so the signals these writes raise do not
// call back into the model. There is no early return, so the flag is always cleared at the end.
void VideoEncoderSetupWidget::refresh() {
  filling_ = true;
  const CVideoEncoderSetupDlg& m = *model_;
  const VideoEncoderData& v = m.edited;
  load_->setText(QString::fromStdString(m.load_text));
  clips_->setEnabled(m.clip_list_enabled);
  // A negative clip_entry leaves the combo's current entry unchanged.
  if (m.clip_entry >= 0) clips_->setCurrentIndex(m.clip_entry);
  reset_->setEnabled(m.reset_enabled);
  gop_n_->setCurrentIndex(v.gop_size - 1);
  gop_m_->setCurrentIndex(v.sub_gop_size);
  mpeg1_->setChecked(!v.mpeg2_format);
  // mpeg2_format is tested only for being nonzero: any nonzero value checks MPEG-2 and unchecks
  // MPEG-1.
  mpeg2_->setChecked(v.mpeg2_format != 0);
  width_->setText(QString::number(v.width));
  height_->setText(QString::number(v.height));
  rates_->setCurrentIndex(m.rate_index);
  cbr_->setChecked(!m.constant_quality);
  vbr_->setChecked(m.constant_quality);
  bit_rate_->setText(QString::number(v.bit_rate));
  // The rate fields are enabled in opposite modes: bit_rate_ for constant bit rate, and the slider
  // and max_rate_ for constant quality.
  bit_rate_->setEnabled(!m.constant_quality);
  quality_->setValue(m.slider);
  quality_->setEnabled(m.constant_quality);
  max_rate_->setText(QString::number(v.fixed_mq_max_bit_rate));
  max_rate_->setEnabled(m.constant_quality);
  // The me array holds the horizontal distance, the vertical distance and the algorithm at indexes
  // 0, 1 and 2.
  algorithm_->setCurrentIndex(v.me[2]);
  h_distance_->setText(QString::number(v.me[0]));
  v_distance_->setText(QString::number(v.me[1]));
  for (int i = 0; i < 4; ++i) filters_[i]->setChecked(m.filters[i]);
  vcd_->setChecked(m.vcd);
  svcd_->setChecked(m.svcd);
  dvd_->setChecked(m.dvd);
  // Only the count is compared. The list is rebuilt when the model has a different number of
  // aspect entries; a list of the same length is not re-read.
  if (aspects_->count() != int(m.aspect_entries.size())) {
    aspects_->clear();
    for (const std::string& t : m.aspect_entries) aspects_->addItem(QString::fromStdString(t));
  }
  aspects_->setCurrentIndex(m.aspect_entry);
  field_order_->setEnabled(m.field_order_enabled);
  fixed_->setVisible(m.fixed_visible);
  fixed_->setEnabled(m.fixed_enabled);
  fixed_->setChecked(m.fixed);
  // The visibility, enabled state, check and label of the fixed box all come from the model on
  // each refresh.
  fixed_->setText(QString::fromStdString(m.fixed_text));
  filling_ = false;
}
