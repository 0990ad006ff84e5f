// Widget handles shared outside the window builders; null until built.
#include "windows/widgets.h"

// Global handles through which code outside the window builders reaches single widgets. A builder
// puts the address of one of them in a row's handle column, and build_widget_table stores the new
// widget there as soon as it is created. The null initialisers take effect before any run-time
// initialisation, so even early code reads null. Xt does not reset these variables when a widget
// is destroyed, so code that destroys one must also set its handle back to null.
Widget imageWindow = nullptr, magnifyWindow = nullptr, statWindow = nullptr, lineWindow = nullptr,
       line_drawingArea = nullptr;
Widget infoWindow = nullptr, ScrolledinfoWindow = nullptr, infotext = nullptr, infolist = nullptr;
Widget fcfile_textField = nullptr, fcdir_textField = nullptr, fc_dialog = nullptr, slabs_textField = nullptr;
Widget savedir_textField = nullptr, savefile_textField = nullptr;
// get_text_double gives 0 for a null handle as well as for a blank field, so where 0 is not a
// usable value, read_text_double is the call that tells whether a number is there.
Widget theta_textField = nullptr, distance_textField = nullptr, wavelength_textField = nullptr;
Widget beam_x_textField = nullptr, beam_y_textField = nullptr, pixelsize_textField = nullptr;
// toggle_set reads a null handle as unset, so an unset result does not prove that the toggle
// exists and was switched off.
Widget twotheta_horiz_toggleButton = nullptr, twotheta_vert_toggleButton = nullptr;
Widget ovf_textField = nullptr;
Widget showPredtoggleButton = nullptr;
Widget fastpeaksearchtoggleButton = nullptr, avoidzeropixeltoggleButton = nullptr, ignoreIcetoggleButton = nullptr;
Widget textField_dps_nspots = nullptr, textField_dps_isigma = nullptr, textField_dps_minspacing = nullptr;
Widget veskworking_text = nullptr;
Widget cmax_textField = nullptr, cmin_textField = nullptr;
Widget cmass_box_x = nullptr, cmass_box_y = nullptr;
Widget top_level = nullptr;
Widget vesk_helpDialog = nullptr, settingWindow = nullptr, propertyWindow = nullptr, controlWindow = nullptr,
       backgroundWindow = nullptr;
Widget saveWindow_form = nullptr, predWindow = nullptr;
Widget magnify_drawingArea = nullptr, color_drawingArea = nullptr;
Widget fileLoadButton = nullptr, textwindow = nullptr, contrast_slider = nullptr;
Widget toggle_invert = nullptr, toggleButton_Color_Gray = nullptr, toggleButton_Color_Heat = nullptr,
       toggleButton_Color_Rainbow = nullptr;
Widget magnification_radioBox = nullptr;
Widget toggleButton_Magnification_1 = nullptr, toggleButton_Magnification_2 = nullptr,
       toggleButton_Magnification_4 = nullptr, toggleButton_Magnification_8 = nullptr,
       toggleButton_Magnification_16 = nullptr, toggleButton_Magnification_32 = nullptr,
       toggleButton_Magnification_64 = nullptr, toggleButton_Magnification_128 = nullptr;
Widget weakdatatoggleButton = nullptr, allslabstoggleButton = nullptr, smallspotstoggleButton = nullptr,
       showunftoggleButton = nullptr;
Widget unf_textField = nullptr, bgfract_textField = nullptr, bgdir_textField = nullptr,
       bgfile_bulletinBoard = nullptr, bgfile_label = nullptr;
Widget fixsettingstoggleButton = nullptr, fixsettingstoggleButton1 = nullptr, fixsettingstoggleButton2 = nullptr;
Widget fixsettingstoggleButton3 = nullptr, fixsettingstoggleButton4 = nullptr, fixsettingstoggleButton5 = nullptr;
Widget toggle_beam_center_mm = nullptr, toggle_beam_center_pixels = nullptr;
Widget lw_textField = nullptr, showovftoggleButton = nullptr;
Widget rings_on_toggle = nullptr, rings_off_toggle = nullptr, rings_anchored_toggle = nullptr,
       slab_sum_toggle = nullptr, slab_average_toggle = nullptr;
Widget scale_quarter_toggle = nullptr, scale_half_toggle = nullptr, scale_full_toggle = nullptr,
       scale_fit_toggle = nullptr;
