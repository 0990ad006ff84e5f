// Handles of the widgets whose state the window code here in windows/ and the
// callbacks and handlers in app/ read or write. The window builders create the
// widgets and fill these in; they stay null in batch mode, where nothing may
// touch them. The image, display and analysis code below never reaches them:
// what it needs of the windows goes through common/window_hooks.h.
#pragma once

#include <X11/Intrinsic.h>

extern Widget imageWindow, magnifyWindow, statWindow, lineWindow, line_drawingArea;
extern Widget infoWindow, ScrolledinfoWindow, infotext, infolist;
extern Widget fcfile_textField, fcdir_textField, fc_dialog, slabs_textField;
extern Widget savedir_textField, savefile_textField;
extern Widget theta_textField, distance_textField, wavelength_textField;
extern Widget beam_x_textField, beam_y_textField, pixelsize_textField;
extern Widget twotheta_horiz_toggleButton, twotheta_vert_toggleButton;
extern Widget ovf_textField;
extern Widget showPredtoggleButton;
extern Widget fastpeaksearchtoggleButton, avoidzeropixeltoggleButton, ignoreIcetoggleButton;
extern Widget textField_dps_nspots, textField_dps_isigma, textField_dps_minspacing;
extern Widget veskworking_text;
extern Widget cmass_box_x, cmass_box_y;  // the Statistics window's centroid box
// image_drawingArea, the surface the display draws on: common/display_state.h.
extern Widget cmax_textField, cmin_textField;
// The application shell of the toolkit start-up, parent of the dialog shells.
extern Widget top_level;
// The window builders' top containers and drawing areas, and the Control
// window widgets that start-up and display initialisation reach.
extern Widget vesk_helpDialog, settingWindow, propertyWindow, controlWindow, backgroundWindow;
extern Widget saveWindow_form, predWindow;
extern Widget magnify_drawingArea, color_drawingArea;
extern Widget fileLoadButton, textwindow, contrast_slider;
// The Control window's toggles that the callbacks, the socket and the Magnify
// window's measurements set, and the box of the magnification factors.
extern Widget toggle_invert, toggleButton_Color_Gray, toggleButton_Color_Heat, toggleButton_Color_Rainbow;
extern Widget magnification_radioBox;
extern Widget toggleButton_Magnification_1, toggleButton_Magnification_2, toggleButton_Magnification_4,
    toggleButton_Magnification_8, toggleButton_Magnification_16, toggleButton_Magnification_32,
    toggleButton_Magnification_64, toggleButton_Magnification_128;
extern Widget weakdatatoggleButton, allslabstoggleButton, smallspotstoggleButton, showunftoggleButton;
extern Widget unf_textField, bgfract_textField, bgdir_textField, bgfile_bulletinBoard, bgfile_label;
extern Widget fixsettingstoggleButton, fixsettingstoggleButton1, fixsettingstoggleButton2;
extern Widget fixsettingstoggleButton3, fixsettingstoggleButton4, fixsettingstoggleButton5;
extern Widget toggle_beam_center_mm, toggle_beam_center_pixels;
// The Properties window's line-width field and overload toggle.
extern Widget lw_textField, showovftoggleButton;
// The toggles of modes that options, keys and remote commands set as well:
// the Properties window's ring and slab-combination toggles and the Control
// window's scale toggles.
extern Widget rings_on_toggle, rings_off_toggle, rings_anchored_toggle, slab_sum_toggle, slab_average_toggle;
extern Widget scale_quarter_toggle, scale_half_toggle, scale_full_toggle, scale_fit_toggle;
