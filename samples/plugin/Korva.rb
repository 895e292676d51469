# Korva extension loader. SketchUp loads every .rb file at the top of its Plugins folder; this one
# registers the extension, whose code lives in the Korva folder beside it.
require 'sketchup.rb'
require 'extensions.rb'

module Korva
  PLUGIN_ID = 'Korva'.freeze
  const_set(:PLUGIN_VERSION, '3.2.0') unless const_defined?(:PLUGIN_VERSION)

  unless file_loaded?(__FILE__)
    extension = SketchupExtension.new('Korva', File.join(PLUGIN_ID, 'main'))
    extension.version = PLUGIN_VERSION
    extension.description = 'Korva for SketchUp (sample package)'
    Sketchup.register_extension(extension, true)
    file_loaded(__FILE__)
  end
end
