// Widget handles shared outside the window builders; null until built.
#include "windows/widgets.h"

Widget imageWindow = nullptr, magnifyWindow = nullptr, statWindow = nullptr, lineWindow = nullptr,
       line_drawingArea = nullptr;
Widget infoWindow = nullptr, ScrolledinfoWindow = nullptr, infotext = nullptr, infolist = nullptr;
Widget fcfile_textField = nullptr, fcdir_textField = nullptr, fc_dialog = nullptr, slabs_textField = nullptr;
Widget savedir_textField = nullptr, savefile_textField = nullptr;
Widget theta_textField = nullptr, distance_textField = nullptr, wavelength_textField = nullptr;
Widget beam_x_textField = nullptr, beam_y_textField = nullptr, pixelsize_textField = nullptr;
Widget twotheta_horiz_toggleButton = nullptr, twotheta_vert_toggleButton = nullptr;
Widget ovf_textField = nullptr;
Widget showPredtoggleButton = nullptr;
Widget fastpeaksearchtoggleButton = nullptr, avoidzeropixeltoggleButton = nullptr,
       ignoreIcetoggleButton = nullptr;
Widget textField_dps_nspots = nullptr, textField_dps_isigma = nullptr, textField_dps_minspacing = nullptr;
Widget veskworking_text = nullptr;
Widget image_drawingArea = nullptr;
Widget cmax_textField = nullptr, cmin_textField = nullptr;
