import { bootPage } from './app/startup';
import { boardFeature } from './board';
import { configFeature } from './config';
import { editorFeature } from './editor';
import { libraryFeature } from './library';
import { syncFeature } from './sync';
// Last among the imports: the page's rules override those of the libraries imported above.
import './app/styles/index.css';

// The composition root: the frame boots with every feature's registration.
bootPage(window, libraryFeature, editorFeature, boardFeature, configFeature, syncFeature);
