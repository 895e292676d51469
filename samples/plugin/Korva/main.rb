# Korva sample: adds one menu entry that says hello.
module Korva
  unless file_loaded?(__FILE__)
    UI.menu('Extensions').add_item('Korva') { UI.messagebox('Korva 3.2.0') }
    file_loaded(__FILE__)
  end
end
